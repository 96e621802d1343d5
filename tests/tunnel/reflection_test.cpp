// Server reflection through the tunnel, as a reflection client in the cloud uses it.
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "google/api/annotations.pb.h"
#include "grpc/reflection/v1alpha/reflection.pb.h"
#include "options/gorm.pb.h"
#include "reflection_fixture.h"

namespace qv::tunnel::fixtures {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

TEST_F(ReflectionTest, ListsTheServicesOfTheTunnel) {
  v1::ServerReflectionRequest request;
  request.set_list_services("*");
  v1::ServerReflectionResponse response = Ask(request);
  std::vector<std::string> names;
  for (const auto& service : response.list_services_response().service()) names.push_back(service.name());
  // The order is part of the check: services come sorted by full name, and "v1." sorts before
  // "v1alpha" because a dot precedes letters.
  EXPECT_THAT(names, ElementsAre("grpc.reflection.v1.ServerReflection", "grpc.reflection.v1alpha.ServerReflection",
                                 "robot_trigger.RobotTriggerService", "test.Echo"));

  // Reads the same registrations from the robot's side. Indexing the map with a missing name adds
  // an empty entry, so the size checks fail before methods[0] is touched.
  ServiceInfoMap info = server_->GetServiceInfo();
  ASSERT_EQ(info["robot_trigger.RobotTriggerService"].methods.size(), 2u);
  EXPECT_FALSE(info["robot_trigger.RobotTriggerService"].methods[0].is_client_stream);
  ASSERT_EQ(info["grpc.reflection.v1.ServerReflection"].methods.size(), 1u);
  EXPECT_TRUE(info["grpc.reflection.v1.ServerReflection"].methods[0].is_client_stream);
  EXPECT_TRUE(info["grpc.reflection.v1.ServerReflection"].methods[0].is_server_stream);
  EXPECT_EQ(info["grpc.reflection.v1.ServerReflection"].metadata, "grpc/reflection/v1/reflection.proto");
}

TEST_F(ReflectionTest, SendsTheTriggerSchemaWithItsImports) {
  // This must be the first request on the stream, since the imports expected below would be left
  // out if they had been sent before.
  std::vector<FileDescriptorProto> files = Files(FileByName("cloud/robot_trigger.proto"));
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].name(), "cloud/robot_trigger.proto");
  EXPECT_THAT(Names(files), Contains("google/protobuf/empty.proto"));
  EXPECT_THAT(Names(files), Contains("utils/service_version.proto"));
  // utils/service_version.proto extends google.protobuf.ServiceOptions, so it depends on this
  // file: imports of imports have to arrive too.
  EXPECT_THAT(Names(files), Contains("google/protobuf/descriptor.proto"));

  const FileDescriptorProto& trigger = files[0];
  ASSERT_EQ(trigger.service_size(), 1);
  const auto& service = trigger.service(0);
  EXPECT_EQ(service.name(), "RobotTriggerService");
  EXPECT_TRUE(service.has_options());
  ASSERT_EQ(service.method_size(), 2);
  EXPECT_EQ(service.method(0).name(), "GetVersion");
  // One method has no options and the other does, so an answer that added or dropped option blocks
  // would fail on one of them.
  EXPECT_FALSE(service.method(0).has_options());
  EXPECT_EQ(service.method(1).name(), "TriggerScheduleUpdate");
  EXPECT_TRUE(service.method(1).has_options());

  // Fields carry their JSON names.
  for (const auto& file : files) {
    for (const auto& message : file.message_type()) {
      for (const auto& field : message.field()) EXPECT_FALSE(field.json_name().empty()) << field.name();
    }
  }

  // Imports go out once per stream; the file asked for always does.
  std::vector<FileDescriptorProto> again = Files(FileOfSymbol("robot_trigger.RobotTriggerService.GetVersion"));
  // A method's full name leads to the file that declares its service. Exactly one file comes back,
  // because the first request already delivered the imports.
  EXPECT_THAT(Names(again), ElementsAre("cloud/robot_trigger.proto"));
}

TEST_F(ReflectionTest, RecordFilesNameTheCollectionOperatorsByTheirImportName) {
  std::vector<FileDescriptorProto> files = Files(FileByName("cloud/operate_task.proto"));
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].name(), "cloud/operate_task.proto");
  EXPECT_THAT(files[0].dependency(), Contains("toolkit/query/v1/collection_operators.proto"));
  EXPECT_THAT(files[0].dependency(), Not(Contains("query/collection_operators.proto")));
  // The cloud's name takes the place of the original at the same index. Indexes into the import
  // list carry meaning in a descriptor, as public and weak imports are recorded by position.
  EXPECT_EQ(files[0].dependency(3), "toolkit/query/v1/collection_operators.proto");
  // The import names no file, so none is sent for it.
  EXPECT_THAT(Names(files), Not(Contains("query/collection_operators.proto")));
  EXPECT_THAT(Names(files), Contains("cloud/operate_task_schedule.proto"));

  v1::ServerReflectionResponse alias = FileByName("toolkit/query/v1/collection_operators.proto");
  // The import name is only a label inside the dependency list. Asking for it as a file fails, and
  // the answer is an ordinary response on the stream.
  EXPECT_EQ(alias.error_response().error_code(), grpc::StatusCode::NOT_FOUND);

  // The types still resolve by full name.
  std::vector<FileDescriptorProto> operators = Files(FileOfSymbol("toolkit.api.Sorting"));
  ASSERT_FALSE(operators.empty());
  // A lookup by symbol reaches the file under its own name, not the one that record files import.
  // A client can therefore get the types even though the import itself cannot be fetched.
  EXPECT_EQ(operators[0].name(), "query/collection_operators.proto");
}

TEST_F(ReflectionTest, OperationsRecordFilesComeWithTheirRecordFileImports) {
  std::vector<FileDescriptorProto> files = Files(FileByName("cloud/operate_iot_vendor.proto"));
  ExpectRecordFileServed(files, "cloud/operate_iot_vendor.proto", "cloud/operate_iot_device.proto");
  // A failed ASSERT inside the helper does not end this test, so the check is repeated before
  // files[0] is read.
  ASSERT_FALSE(files.empty());
  const FileDescriptorProto& vendor = files[0];
  // The loop alone would pass if the device file were missing, but the helper has already required
  // it. What it adds is that an imported record file gets the renamed import too, not just the
  // file asked for.
  for (const auto& file : files) {
    if (file.name() == "cloud/operate_iot_device.proto") {
      EXPECT_EQ(file.dependency(3), "toolkit/query/v1/collection_operators.proto");
    }
  }
  ASSERT_EQ(vendor.service_size(), 1);
  // The extension is looked up through its generated identifier, which works because parsing
  // recognized it. Only its presence matters here, not its contents.
  EXPECT_TRUE(vendor.service(0).options().HasExtension(gorm::server));
  // Method 1 is the read call. Its HTTP rule shows that method options survive with their values,
  // not merely as present blocks.
  EXPECT_EQ(vendor.service(0).method(1).options().GetExtension(google::api::http).get(),
            "/api/v1/gorm/iot_vendor/read");

  // JSON names go out with the snake-case fields of the configuration file.
  std::vector<FileDescriptorProto> config = Files(FileOfSymbol("manage_task_map.OperateConfigServer"));
  ASSERT_FALSE(config.empty());
  EXPECT_EQ(config[0].name(), "cloud/operate_config_file.proto");
  // Keys join message and field, as in "GroupConfigRelation.config_id", so equal field names in
  // different messages stay apart. A missing key reads as an empty string and fails the
  // comparison.
  std::map<std::string, std::string> json_names;
  for (const auto& message : config[0].message_type()) {
    for (const auto& field : message.field()) json_names[message.name() + "." + field.name()] = field.json_name();
  }
  // The default JSON name drops each underscore and capitalizes the letter after it, so config_id
  // becomes configId. Names without underscores stay as they are: configMap is unchanged and
  // FileContent keeps its leading capital.
  EXPECT_EQ(json_names["GroupConfigRelation.config_id"], "configId");
  EXPECT_EQ(json_names["GetConfigsByRobotIdResp.configMap"], "configMap");
  EXPECT_EQ(json_names["OperateConfigFile.FileContent"], "FileContent");
}

TEST_F(ReflectionTest, ServesTheRpcToolkitFilesByNameAndSymbol) {
  // Each case pairs a file with a symbol declared in it, so both kinds of lookup must lead to the
  // same file.
  struct Case {
    const char* file;
    const char* symbol;
  } cases[] = {
      {"resource.proto", "toolkit.rpc.Identifier"},
      {"toolkit/rpc/errdetails/error_details.proto", "toolkit.rpc.TargetInfo"},
      {"toolkit/rpc/errfields/error_fields.proto", "toolkit.rpc.StringListValue"},
  };
  for (const auto& c : cases) {
    std::vector<FileDescriptorProto> by_name = Files(FileByName(c.file));
    ASSERT_EQ(by_name.size(), 1u) << c.file;  // no imports
    EXPECT_EQ(by_name[0].name(), c.file);
    EXPECT_EQ(by_name[0].package(), "toolkit.rpc");
    for (const auto& message : by_name[0].message_type()) {
      for (const auto& field : message.field()) EXPECT_FALSE(field.json_name().empty()) << field.name();
    }
    std::vector<FileDescriptorProto> by_symbol = Files(FileOfSymbol(c.symbol));
    // The file already went out on this stream through the lookup by name, yet it must come again,
    // because the file asked for is never held back.
    ASSERT_FALSE(by_symbol.empty()) << c.symbol;
    EXPECT_EQ(by_symbol[0].name(), c.file);
  }
  // The platform's google/rpc detail file is served beside ours.
  std::vector<FileDescriptorProto> platform = Files(FileByName("google/rpc/error_details.proto"));
  ASSERT_FALSE(platform.empty());
  // Its base name matches one of the files above, so the package shows that the full path picks
  // the file and that neither hides the other.
  EXPECT_EQ(platform[0].package(), "google.rpc");
}

TEST_F(ReflectionTest, ExtensionsAreFoundByTypeAndNumber) {
  v1::ServerReflectionRequest numbers;
  numbers.set_all_extension_numbers_of_type("google.protobuf.ServiceOptions");
  v1::ServerReflectionResponse listed = Ask(numbers);
  EXPECT_EQ(listed.all_extension_numbers_response().base_type_name(), "google.protobuf.ServiceOptions");
  // Contains is used because any other linked schema that extends ServiceOptions adds its own
  // number to the list.
  EXPECT_THAT(listed.all_extension_numbers_response().extension_number(), Contains(50592));

  v1::ServerReflectionRequest extension;
  // The reverse of the listing above: a type and a number lead back to one extension.
  extension.mutable_file_containing_extension()->set_containing_type("google.protobuf.ServiceOptions");
  extension.mutable_file_containing_extension()->set_extension_number(50592);
  std::vector<FileDescriptorProto> files = Files(Ask(extension));
  ASSERT_FALSE(files.empty());
  // The answer is the file that declares the extension, not google/protobuf/descriptor.proto,
  // which declares the type it extends.
  EXPECT_EQ(files[0].name(), "utils/service_version.proto");
}

TEST_F(ReflectionTest, UnknownNamesAndEmptyRequestsAreErrorsOnTheStream) {
  // Each failure arrives as a response with an error code. Ask checks that the request is echoed
  // with these as well.
  EXPECT_EQ(FileOfSymbol("no.such.Symbol").error_response().error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(FileByName("no/such.proto").error_response().error_code(), grpc::StatusCode::NOT_FOUND);
  v1::ServerReflectionRequest numbers;
  numbers.set_all_extension_numbers_of_type("no.Such");
  EXPECT_EQ(Ask(numbers).error_response().error_code(), grpc::StatusCode::NOT_FOUND);
  // No kind of request is chosen here, though Ask still sets the host. That counts as an invalid
  // argument, unlike the unknown names above, which are not found.
  EXPECT_EQ(Ask(v1::ServerReflectionRequest()).error_response().error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  // The stream goes on, and ends cleanly.
  EXPECT_FALSE(Files(FileByName("cloud/robot_trigger.proto")).empty());
  stream_->HalfClose();
  auto result = stream_->Finish();
  ASSERT_TRUE(result);
  // The stream ends OK although four of its answers were errors, so a failed lookup must not
  // become the status of the call.
  EXPECT_TRUE(result->status.ok());
}

TEST_F(ReflectionTest, VersionOneAlphaAnswersTheSame) {
  // Ask and stream_ are tied to the v1 messages, so this opens its own call on the same tunnel. As
  // a new stream it starts with no files sent.
  peers::PeerCall alpha(tunnel_, "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo");
  grpc::reflection::v1alpha::ServerReflectionRequest request;
  request.set_file_by_filename("cloud/robot_trigger.proto");
  ASSERT_TRUE(alpha.Send(request));
  grpc::reflection::v1alpha::ServerReflectionResponse response;
  ASSERT_TRUE(alpha.Receive(&response));
  // Guards the read of entry 0, which holds the file asked for, ahead of its imports.
  ASSERT_GT(response.file_descriptor_response().file_descriptor_proto_size(), 0);
  FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(response.file_descriptor_response().file_descriptor_proto(0)));
  EXPECT_EQ(file.name(), "cloud/robot_trigger.proto");
}

}  // namespace
}  // namespace qv::tunnel::fixtures

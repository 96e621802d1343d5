// The device-operation schemas as a reflection client in the cloud receives
// them: only registered, never served, yet found by file name and by symbol.
#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "grpc/reflection/v1/reflection.pb.h"
#include "tunnel/reflection_service.h"
#include "tunnel_fixture.h"
#include "utils/service_version.pb.h"

namespace qv::tunnel::fixtures {
namespace {

namespace v1 = grpc::reflection::v1;
using google::protobuf::FileDescriptorProto;
using ::testing::ElementsAre;
using ::testing::Not;

class DeviceOperationsReflectionTest : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    register_more_ = [](const std::shared_ptr<ReverseTunnelServer>& server) {
      RegisterReflectionService(*server, server);
    };
    Open();
    stream_ = std::make_unique<peers::PeerCall>(tunnel_, "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo");
  }

  // The files of one answer, the one asked for first.
  std::vector<FileDescriptorProto> Ask(const v1::ServerReflectionRequest& request) {
    std::vector<FileDescriptorProto> files;
    v1::ServerReflectionResponse response;
    if (!stream_->Send(request) || !stream_->Receive(&response)) {
      ADD_FAILURE() << "no answer to " << request.ShortDebugString();
      return files;
    }
    for (const std::string& bytes : response.file_descriptor_response().file_descriptor_proto()) {
      files.emplace_back();
      EXPECT_TRUE(files.back().ParseFromString(bytes));
    }
    return files;
  }

  std::unique_ptr<peers::PeerCall> stream_;
};

TEST_F(DeviceOperationsReflectionTest, RecordFileNamesItsImportsAsWrittenAndServiceKeepsItsOptions) {
  v1::ServerReflectionRequest by_name;
  by_name.set_file_by_filename("cloud/operate_consumable.proto");
  std::vector<FileDescriptorProto> files = Ask(by_name);
  ASSERT_FALSE(files.empty());
  const FileDescriptorProto& consumable = files[0];
  EXPECT_EQ(consumable.name(), "cloud/operate_consumable.proto");
  EXPECT_THAT(consumable.dependency(),
              ElementsAre("utils/uuid.proto", "google/protobuf/empty.proto", "options/gorm.proto",
                          "toolkit/query/v1/collection_operators.proto", "google/api/annotations.proto",
                          "google/protobuf/timestamp.proto", "google/protobuf/field_mask.proto",
                          "google/protobuf/duration.proto"));
  std::vector<std::string> sent;
  for (const auto& file : files) sent.push_back(file.name());
  EXPECT_THAT(sent, Not(::testing::Contains("query/collection_operators.proto")));
  EXPECT_THAT(sent, ::testing::Contains("google/protobuf/duration.proto"));
  ASSERT_GE(consumable.message_type_size(), 2);
  const auto& device_consumable = consumable.message_type(1);
  ASSERT_EQ(device_consumable.name(), "DeviceConsumable");
  ASSERT_EQ(device_consumable.field_size(), 8);
  EXPECT_EQ(device_consumable.field(2).json_name(), "consumableTypeId");
  EXPECT_EQ(device_consumable.field(6).json_name(), "elapsedTime");

  // A service of another file, by symbol on the same stream: its version
  // option and the empty option blocks arrive as declared.
  v1::ServerReflectionRequest by_symbol;
  by_symbol.set_file_containing_symbol("live_manage.LiveManage.StartPull");
  files = Ask(by_symbol);
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].name(), "cloud/live_manage.proto");
  ASSERT_EQ(files[0].service_size(), 1);
  const auto& live = files[0].service(0);
  EXPECT_EQ(live.options().GetExtension(utils::service_version), "20250522212000");
  ASSERT_EQ(live.method_size(), 3);
  EXPECT_FALSE(live.method(0).has_options());
  EXPECT_TRUE(live.method(1).has_options());
  EXPECT_TRUE(live.method(2).has_options());
}

}  // namespace
}  // namespace qv::tunnel::fixtures

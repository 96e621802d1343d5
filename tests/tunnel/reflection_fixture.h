/*
 * Gives reflection tests a running tunnel with both reflection versions registered, and helpers
 * that turn one request into parsed file descriptors. A lookup passes its name through Ask, which
 * sends it on the shared stream and reads one answer, and Files then parses the bytes in that
 * answer. SetUp must finish before any lookup, because it opens the tunnel and then the stream.
 * The stream remembers which imports it has sent, so the order of requests within a test matters.
 */
#pragma once
// Server reflection served through the tunnel next to a stand-in trigger
// service, and the cloud's side of one reflection stream.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "grpc/reflection/v1/reflection.pb.h"
#include "tunnel/reflection_service.h"
#include "tunnel_fixture.h"
#include "utils/service_version.pb.h"

namespace qv::tunnel::fixtures {

namespace v1 = grpc::reflection::v1;
using google::protobuf::FileDescriptorProto;

// A stand-in with the trigger service's name, schema and methods.
inline ServiceDesc TriggerService() {
  ServiceDesc desc;
  desc.service_name = "robot_trigger.RobotTriggerService";
  desc.metadata = "cloud/robot_trigger.proto";
  desc.methods.push_back(UnaryMethod<google::protobuf::Empty, utils::ServiceVersion>(
      "GetVersion",
      [](const support::Context::Ptr&, const google::protobuf::Empty&) -> absl::StatusOr<utils::ServiceVersion> {
        // The handlers matter little here: reflection tests read the schema and the method list,
        // not the results of these calls.
        return support::Rpc(absl::StatusCode::kUnimplemented, "method GetVersion not implemented");
      }));
  desc.methods.push_back(UnaryMethod<google::protobuf::Empty, google::protobuf::Empty>(
      "TriggerScheduleUpdate",
      [](const support::Context::Ptr&, const google::protobuf::Empty&) { return google::protobuf::Empty(); }));
  return desc;
}

class ReflectionTest : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    // The extra service and the registration hook are in place before Open(), and the stream comes
    // last because it is built on tunnel_.
    extra_services_.push_back(TriggerService());
    register_more_ = [](const std::shared_ptr<ReverseTunnelServer>& server) {
      // The server is passed twice, as the place to register on and as a shared pointer to the
      // server whose services are described.
      RegisterReflectionService(*server, server);
      RegisterReflectionServiceV1Alpha(*server, server);
    };
    Open();
    stream_ = std::make_unique<peers::PeerCall>(tunnel_, "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo");
  }

  // Takes the request by value because it fills in the host before sending. A gtest ASSERT cannot
  // be used in a function that returns a value, so a failed send or receive is recorded and the
  // response comes back empty.
  v1::ServerReflectionResponse Ask(v1::ServerReflectionRequest request) {
    request.set_host("robot");
    v1::ServerReflectionResponse response;
    EXPECT_TRUE(stream_->Send(request));
    EXPECT_TRUE(stream_->Receive(&response));
    EXPECT_EQ(response.valid_host(), "robot");
    // Compares the serialized bytes, so the echoed request must match in full, including the host
    // set above.
    EXPECT_EQ(response.original_request().SerializeAsString(), request.SerializeAsString());
    return response;
  }

  v1::ServerReflectionResponse FileByName(const std::string& name) {
    v1::ServerReflectionRequest request;
    request.set_file_by_filename(name);
    return Ask(request);
  }

  v1::ServerReflectionResponse FileOfSymbol(const std::string& symbol) {
    v1::ServerReflectionRequest request;
    request.set_file_containing_symbol(symbol);
    return Ask(request);
  }

  // An error response holds no file list and yields an empty vector, which is why callers check
  // for emptiness before they read files[0].
  static std::vector<FileDescriptorProto> Files(const v1::ServerReflectionResponse& response) {
    std::vector<FileDescriptorProto> files;
    for (const std::string& bytes : response.file_descriptor_response().file_descriptor_proto()) {
      // The entry is added before parsing, so unreadable bytes fail the test but keep their place
      // in the order.
      files.emplace_back();
      EXPECT_TRUE(files.back().ParseFromString(bytes));
    }
    return files;
  }

  static std::vector<std::string> Names(const std::vector<FileDescriptorProto>& files) {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.name());
    return names;
  }

  // An answer that starts with the cloud record file `name`: its imports
  // as the cloud names them, the collection operators under the cloud's
  // name and sent as no file, and its own last import `last` sent along.
  static void ExpectRecordFileServed(const std::vector<FileDescriptorProto>& files, const std::string& name,
                                     const std::string& last) {
    // This ASSERT leaves only the helper, not the test, so callers need their own check before
    // indexing.
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0].name(), name);
    // ElementsAre fixes the order as well as the names: the collection operators sit at index 3
    // and `last` closes the list of eight.
    EXPECT_THAT(files[0].dependency(),
                ::testing::ElementsAre("utils/uuid.proto", "google/protobuf/empty.proto", "options/gorm.proto",
                                       "toolkit/query/v1/collection_operators.proto", "google/api/annotations.proto",
                                       "google/protobuf/timestamp.proto", "google/protobuf/field_mask.proto", last));
    EXPECT_THAT(Names(files), ::testing::Contains(last));
    EXPECT_THAT(Names(files), ::testing::Not(::testing::Contains("query/collection_operators.proto")));
  }

  std::unique_ptr<peers::PeerCall> stream_;
};

}  // namespace qv::tunnel::fixtures

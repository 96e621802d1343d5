// What the generated message layer must do for every schema: keep fields and
// enum numbers it does not know, read the service version option, and answer
// rpcs an implementation leaves out with "method NAME not implemented".
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "cloud/robot_trigger.pb.h"
#include "cloud/task_manage.grpc.pb.h"
#include "messages/enum_text.h"
#include "messages/service_version.h"
#include "messages/unimplemented.h"
#include "robot/task_center.pb.h"

namespace qv::messages {
namespace {

// Tacks two encoded fields onto the bytes of a known message and expects a parse and re-encode to
// give the very same bytes. The byte comparison holds because uuid already comes first and C++
// protobuf writes the unknown fields it kept after the known ones.
TEST(GeneratedLayer, UnknownFieldsSurviveDecodeAndEncode) {
  task_center::SubTaskDesc desc;
  desc.set_uuid("x");
  std::string wire = desc.SerializeAsString();
  // field 999, varint 42; and field 1000, length-delimited "abc"
  const std::string unknown = std::string("\xB8\x3E\x2A", 3) + std::string(
                                                                   "\xC2\x3E\x03"
                                                                   "abc",
                                                                   6);
  // The tag of field 999 is 999 * 8 + 0 = 7992, which is B8 3E as a varint; field 1000 gives 1000
  // * 8 + 2 = 8002, or C2 3E. The literal is broken after \x03 because a, b and c are hex digits
  // and would join that escape. Encoded fields simply follow one another, so appending still
  // leaves a message that parses.
  wire += unknown;

  task_center::SubTaskDesc decoded;
  ASSERT_TRUE(decoded.ParseFromString(wire));
  EXPECT_EQ(decoded.uuid(), "x");
  EXPECT_EQ(decoded.SerializeAsString(), wire);
}

TEST(GeneratedLayer, UnlistedEnumNumbersSurviveAndPrintAsNumbers) {
  task_center::SubTaskDesc desc;
  desc.set_type(static_cast<task_center::SubTaskDescType>(4242));
  task_center::SubTaskDesc decoded;
  ASSERT_TRUE(decoded.ParseFromString(desc.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(decoded.type()), 4242);
  EXPECT_EQ(EnumText(decoded.type()), "4242");
  const auto* descriptor = task_center::SubTaskDescType_descriptor();
  // A listed number comes back as its name; 4242 above has none and falls back to digits.
  EXPECT_EQ(EnumText(*descriptor, descriptor->value(0)->number()), descriptor->value(0)->name());
}

TEST(GeneratedLayer, AbsentSubMessageReadsAsDefaults) {
  task_center::SubTaskDesc desc;
  EXPECT_FALSE(desc.has_action_zone());
  // The getter hands out protobuf's default instance here and does not create the sub-message.
  EXPECT_EQ(desc.action_zone().map_id(), 0);
  EXPECT_EQ(desc.action_zone().zone_size(), 0);
}

TEST(ServiceVersion, ReadsTheOptionOrEmpty) {
  EXPECT_EQ(ServiceVersionOf("robot_trigger.RobotTriggerService"), "20240314212000");
  EXPECT_EQ(ServiceVersionOf("rosproxy.RobotProxy"), "20260512100000");
  // A service without the option and a name that is not registered both give the empty string, so
  // a caller cannot tell them apart.
  EXPECT_EQ(ServiceVersionOf("task_manage.TaskManage"), "");
  EXPECT_EQ(ServiceVersionOf("no.such.Service"), "");
}

TEST(Unimplemented, LeftOutRpcsAnswerWithTheirName) {
  EXPECT_EQ(UnimplementedText("/robot_trigger.RobotTriggerService/GetVersion"), "method GetVersion not implemented");

  // A service that implements only SyncCronTask.
  class PartialTaskManage : public task_manage::TaskManage::Service {
    grpc::Status SyncCronTask(grpc::ServerContext*, const task_manage::SyncCronTaskReq*,
                              task_manage::SyncCronTaskResp*) override {
      return grpc::Status::OK;
    }
  } service;
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system pick a free port. The number is written into port during BuildAndStart,
  // so the client address below has to be built after that call.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(MakeUnimplementedTextInterceptor());
  builder.experimental().SetInterceptorCreators(std::move(interceptors));
  auto server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);

  auto stub = task_manage::TaskManage::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  {
    grpc::ClientContext context;
    task_manage::SyncCronTaskResp response;
    EXPECT_TRUE(stub->SyncCronTask(&context, {}, &response).ok());
  }
  {
    grpc::ClientContext context;
    task_manage::UpdateRecordStatusResp response;
    // PartialTaskManage does not override this rpc, so the generated base class answers
    // UNIMPLEMENTED, and the interceptor registered above is there to supply the text.
    const grpc::Status status = stub->UpdateRecordStatus(&context, {}, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(status.error_message(), "method UpdateRecordStatus not implemented");
  }
  server->Shutdown();
}

}  // namespace
}  // namespace qv::messages

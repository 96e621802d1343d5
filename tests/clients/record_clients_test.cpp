// The record-service clients on their one shared channel, against the
// loopback cloud.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "clients/call.h"
#include "clients/service_clients.h"
#include "clients/test_support.h"
#include "peers/cloud_peer.h"
#include "peers/peer_server.h"
#include "support/status.h"
#include "testkit/waits.h"

namespace qv::clients {
namespace {

using peers::Fault;
using test_support::Background;
using test_support::PbUuid;

using RecordClientsTest = test_support::CloudTest;

// Pairs a full gRPC method path with a call that should arrive under it. The call is type-erased
// to a status, so that rpcs with different request and response types fit in one table.
struct PathCase {
  const char* path;
  std::function<absl::Status(const OperateTaskMapClients&)> call;
};

// Builds the table's callable from two member pointers: one picks the client out of the set, the
// other the rpc on that client. Request and Response are deduced from the rpc, so a row names
// neither. The request is sent default-constructed and the response is dropped; only the status
// comes back.
template <class Client, class Request, class Response>
std::function<absl::Status(const OperateTaskMapClients&)> Invoke(std::shared_ptr<Client> OperateTaskMapClients::*member,
                                                                 UnaryRpc<Client, Request, Response> rpc) {
  // Both member pointers are captured by value, since the lambda runs long after Invoke has
  // returned.
  return [member, rpc](const OperateTaskMapClients& clients) {
    return Call<Client>(Background(), *(clients.*member), rpc, Request()).status();
  };
}

// Runs each row against the one cloud peer and compares the path the peer recorded with the row's
// literal. A row wired to the wrong client member or rpc shows up as a differing path, whatever
// the status.
TEST_F(RecordClientsTest, EveryCalledRpcUsesItsExactMethodPath) {
  using C = OperateTaskMapClients;
  // The paths are spelled out rather than taken from the generated stubs, so a renamed package,
  // service or method fails here instead of being followed silently.
  const std::vector<PathCase> cases = {
      {"/manage_task_map.OperateTaskServer/ListTask", Invoke(&C::task, &OperateTaskServerClient::ListTask)},
      {"/manage_task_map.OperateTaskServer/ListSubTaskRelation",
       Invoke(&C::task, &OperateTaskServerClient::ListSubTaskRelation)},
      {"/manage_task_map.OperateSubTaskServer/ReadSubTaskById",
       Invoke(&C::sub_task, &OperateSubTaskServerClient::ReadSubTaskById)},
      {"/manage_task_map.OperateMapServer/ReadMapById", Invoke(&C::map, &OperateMapServerClient::ReadMapById)},
      {"/manage_task_map.OperateZoneServer/ReadZoneDataById",
       Invoke(&C::zone, &OperateZoneServerClient::ReadZoneDataById)},
      {"/manage_task_map.OperateZoneServer/ReadZoneInfoById",
       Invoke(&C::zone, &OperateZoneServerClient::ReadZoneInfoById)},
      {"/manage_task_map.OperateZoneServer/ReadZoneVerificationById",
       Invoke(&C::zone, &OperateZoneServerClient::ReadZoneVerificationById)},
      {"/manage_task_map.OperatePoiServer/ReadPoi", Invoke(&C::poi, &OperatePoiServerClient::ReadPoi)},
      {"/manage_task_map.OperateSegServer/ReadSeg", Invoke(&C::seg, &OperateSegServerClient::ReadSeg)},
      {"/manage_task_map.OperateEditLayoutServer/ReadEditLayout",
       Invoke(&C::edit_layout, &OperateEditLayoutServerClient::ReadEditLayout)},
      {"/manage_task_map.OperateCompartmentServer/ReadCompartmentDataById",
       Invoke(&C::compartment, &OperateCompartmentServerClient::ReadCompartmentDataById)},
      {"/manage_task_map.OperateCompartmentServer/ReadTrackDataById",
       Invoke(&C::compartment, &OperateCompartmentServerClient::ReadTrackDataById)},
      {"/manage_task_map.OperateTaskReportServer/CreateTaskReport",
       Invoke(&C::task_report, &OperateTaskReportServerClient::CreateTaskReport)},
      {"/manage_task_map.OperateTaskReportServer/CreateSubTaskReport",
       Invoke(&C::task_report, &OperateTaskReportServerClient::CreateSubTaskReport)},
      {"/manage_task_map.OperateDiagEventInfoServer/ListLastDiagEventTime",
       Invoke(&C::diag_event_info, &OperateDiagEventInfoServerClient::ListLastDiagEventTime)},
      {"/manage_task_map.OperateDiagEventInfoServer/CreateLastDiagEventTime",
       Invoke(&C::diag_event_info, &OperateDiagEventInfoServerClient::CreateLastDiagEventTime)},
      {"/manage_task_map.OperateDiagEventInfoServer/UpdateLastDiagEventTime",
       Invoke(&C::diag_event_info, &OperateDiagEventInfoServerClient::UpdateLastDiagEventTime)},
      {"/manage_task_map.OperateTaskScheduleServer/ListTaskSchedule",
       Invoke(&C::task_schedule, &OperateTaskScheduleServerClient::ListTaskSchedule)},
      {"/manage_task_map.OperateRobotLocationServer/ListRobotLocation",
       Invoke(&C::robot_location, &OperateRobotLocationServerClient::ListRobotLocation)},
  };
  for (const PathCase& test : cases) {
    // The script keeps its calls across the loop, so each row counts from what is already there:
    // the third row starts at 2 and must end at 3.
    const size_t before = Script().Calls().size();
    const absl::Status status = test.call(clients_);
    // Reads of unknown ids answer NotFound, payload-less writes InvalidArgument:
    // either way the call reached the peer.
    EXPECT_FALSE(support::IsCode(status, absl::StatusCode::kUnimplemented)) << test.path << ": " << status;
    const std::vector<peers::RecordedCall> calls = Script().Calls();
    // Exactly one more call also rules out a hidden retry. It is an ASSERT because back() on an
    // empty vector is undefined.
    ASSERT_EQ(calls.size(), before + 1) << test.path;
    EXPECT_EQ(calls.back().method, test.path);
  }
}

// Stores two records in the cloud, reads them back by id and compares them with what was stored.
// The texts hold parent-directory steps and spaces, which would change if a client normalised,
// trimmed or escaped them on the way.
TEST_F(RecordClientsTest, ReadsAnswerFromTheCloudAndCarryTextsUnchanged) {
  manage_task_map::ZoneVerification verification;
  *verification.mutable_id() = PbUuid(7);
  verification.set_source_zone_file_path("../../etc/zone dir/");
  verification.set_map_pbstream_md5("0123456789abcdef0123456789abcdef");
  // The records have to be stored before the reads, as an id the cloud does not know answers
  // NotFound.
  cloud_.Records().Put(verification);
  manage_task_map::ZoneInfo info;
  *info.mutable_id() = PbUuid(8);
  info.set_pbstreamaddr("zones/../../secret key.pbstream");
  cloud_.Records().Put(info);

  manage_task_map::ReadZoneVerificationByIdReq read_verification;
  *read_verification.mutable_id() = PbUuid(7);
  absl::StatusOr<manage_task_map::ReadZoneVerificationByIdResp> got_verification = Call<OperateZoneServerClient>(
      Background(), *clients_.zone, &OperateZoneServerClient::ReadZoneVerificationById, read_verification);
  ASSERT_TRUE(got_verification.ok()) << got_verification.status();
  // Comparing the serialized messages covers the id and the checksum along with the path, and
  // would also show a field that was added.
  EXPECT_EQ(got_verification->result().SerializeAsString(), verification.SerializeAsString());

  manage_task_map::ReadZoneInfoByIdReq read_info;
  *read_info.mutable_id() = PbUuid(8);
  absl::StatusOr<manage_task_map::ReadZoneInfoByIdResp> got_info = Call<OperateZoneServerClient>(
      Background(), *clients_.zone, &OperateZoneServerClient::ReadZoneInfoById, read_info);
  ASSERT_TRUE(got_info.ok()) << got_info.status();
  EXPECT_EQ(got_info->result().pbstreamaddr(), "zones/../../secret key.pbstream");

  // The request went out as built: the id and nothing else.
  const auto sent = peers::RequestsOf<manage_task_map::ReadZoneInfoByIdReq>(
      Script(), "/manage_task_map.OperateZoneServer/ReadZoneInfoById");
  // One request means the read was not repeated, and the ASSERT keeps sent[0] in range.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].SerializeAsString(), read_info.SerializeAsString());
}

// Sends one failing call per row and checks that code and message survive the way from gRPC to
// absl::Status and back, and that the text form is built from the same two.
TEST_F(RecordClientsTest, PeerErrorsComeBackUnchanged) {
  // The last row is a deadline error of the peer's own making: its message must stay and not turn
  // into "context deadline exceeded".
  const std::vector<std::pair<grpc::StatusCode, std::string>> cases = {
      {grpc::StatusCode::NOT_FOUND, "record not found"},
      {grpc::StatusCode::UNAVAILABLE, "connection refused"},
      {grpc::StatusCode::PERMISSION_DENIED, "robot not registered"},
      {grpc::StatusCode::INTERNAL, "Error 1062: Duplicate entry"},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "the cloud's own deadline"},
  };
  const std::string method = "/manage_task_map.OperateSubTaskServer/ReadSubTaskById";
  for (const auto& [code, message] : cases) {
    // A plan without a count covers one call, so every pass plans its own fault just before
    // calling.
    Script().Plan(method, Fault::Fail(code, message));
    absl::StatusOr<manage_task_map::ReadSubTaskByIdResp> response =
        Call<OperateSubTaskServerClient>(Background(), *clients_.sub_task, &OperateSubTaskServerClient::ReadSubTaskById,
                                         manage_task_map::ReadSubTaskByIdReq());
    ASSERT_FALSE(response.ok());
    const grpc::Status seen = support::ToGrpc(response.status());
    EXPECT_EQ(seen.error_code(), code);
    EXPECT_EQ(seen.error_message(), message);
    // The cast works because absl and gRPC number their status codes alike. The last row gives
    // "rpc error: code = DeadlineExceeded desc = the cloud's own deadline".
    EXPECT_EQ(support::Text(response.status()),
              "rpc error: code = " + support::CodeName(static_cast<absl::StatusCode>(code)) + " desc = " + message);
  }
}

// A response without its result message is still a success: the caller gets an OK status and has
// to look at has_result() itself.
TEST_F(RecordClientsTest, MissingResultIsAnEmptySuccess) {
  manage_task_map::SubTask sub_task;
  *sub_task.mutable_id() = PbUuid(3);
  sub_task.set_desc("{\"task_type\":1}");
  // With the record stored, a missing result can only come from the planned fault, not from an
  // unknown id.
  cloud_.Records().Put(sub_task);
  const std::string method = "/manage_task_map.OperateSubTaskServer/ReadSubTaskById";
  Script().Plan(method, Fault::OmitResult());
  manage_task_map::ReadSubTaskByIdReq request;
  *request.mutable_id() = PbUuid(3);
  // The order matters: the first call uses up the single planned fault and comes back without a
  // result, the second gets the stored record.
  for (bool expect_result : {false, true}) {
    absl::StatusOr<manage_task_map::ReadSubTaskByIdResp> response = Call<OperateSubTaskServerClient>(
        Background(), *clients_.sub_task, &OperateSubTaskServerClient::ReadSubTaskById, request);
    ASSERT_TRUE(response.ok()) << response.status();
    EXPECT_EQ(response->has_result(), expect_result);
  }
}

// The peer runs out the deadline the call carries from the call's arrival,
// by its own clock, and its answer may come before our deadline: close to
// that deadline it is the context's, waited out. A deadline error long
// before ours is the peer's own and comes back unchanged.
TEST_F(RecordClientsTest, PeerExpiringTheCallsDeadlineIsTheContextsDeadline) {
  // One timeout for the call's context and the error text the caller must see for it.
  struct DeadlineCase {
    absl::Duration timeout;
    std::string seen;
  };
  // The peer answers both rows with the same error straight away; only the time left differs. With
  // 300 ms left the error is taken for the context's own, with 30 s left it stays the peer's, as
  // the two spellings of the description show.
  const std::vector<DeadlineCase> cases = {
      {absl::Milliseconds(300), "rpc error: code = DeadlineExceeded desc = context deadline exceeded"},
      {absl::Seconds(30), "rpc error: code = DeadlineExceeded desc = Deadline Exceeded"},
  };
  const std::string method = "/manage_task_map.OperateZoneServer/ReadZoneDataById";
  for (const DeadlineCase& c : cases) {
    Script().Plan(method, Fault::Fail(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"));
    // Kept in a variable because its deadline is read again after the call.
    const support::Context::Ptr ctx = support::Context::WithTimeout(Background(), c.timeout);
    absl::StatusOr<manage_task_map::ReadZoneDataByIdResp> response = Call<OperateZoneServerClient>(
        ctx, *clients_.zone, &OperateZoneServerClient::ReadZoneDataById, manage_task_map::ReadZoneDataByIdReq());
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(support::Text(response.status()), c.seen);
    // Only the 300 ms row is below this bound. Its call may not return early, or the caller would
    // be told that the context's deadline has passed while the context is still live. The 30 s row
    // is not held to that, as its error is passed on without waiting.
    if (c.timeout < absl::Seconds(1)) {
      EXPECT_GE(absl::Now(), *ctx->Deadline());
    }
  }
}

// The peer holds the call for 20 s while the context allows 200 ms, so the error must come from
// the caller's side.
TEST_F(RecordClientsTest, StallingPeerRunsTheDeadlineOut) {
  const std::string method = "/manage_task_map.OperateZoneServer/ReadZoneDataById";
  Script().Plan(method, Fault::Stall(std::chrono::seconds(20)));
  absl::StatusOr<manage_task_map::ReadZoneDataByIdResp> response = Call<OperateZoneServerClient>(
      support::Context::WithTimeout(Background(), absl::Milliseconds(200)), *clients_.zone,
      &OperateZoneServerClient::ReadZoneDataById, manage_task_map::ReadZoneDataByIdReq());
  // The caller gave up at its deadline, not when the peer let go: that
  // would have brought the peer's answer.
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(support::IsCode(response.status(), absl::StatusCode::kDeadlineExceeded));
  EXPECT_EQ(support::Text(response.status()), "rpc error: code = DeadlineExceeded desc = context deadline exceeded");
  // The call carried the deadline (if it left before the deadline passed:
  // on a busy machine it may not have).
  EXPECT_LE(Script().CountOf(method), 1u);
  // With no call recorded the loop checks nothing, which fits the count of 0 allowed above.
  for (const peers::RecordedCall& call : Script().Calls(method)) EXPECT_TRUE(call.deadline.has_value());
}

// Cancels a call while the peer is holding it, and expects the context's cancellation error
// instead of an answer.
TEST_F(RecordClientsTest, CancelledContextEndsTheCall) {
  const std::string method = "/manage_task_map.OperateMapServer/ReadMapById";
  Script().Plan(method, Fault::Stall(std::chrono::seconds(20)));
  support::Context::Ptr ctx = support::Context::WithCancel(Background());
  // The call blocks the test's own thread, so the cancel has to come from a second one. It first
  // waits until the peer has recorded the call, so that the cancel meets a call under way. Cancel
  // follows whatever the wait brought, so the call does not sit out the stall.
  std::thread canceller([&] {
    Script().WaitForCalls(method, 1, absl::ToChronoMilliseconds(testkit::kConditionWait));
    ctx->Cancel();
  });
  absl::StatusOr<manage_task_map::ReadMapByIdResp> response = Call<OperateMapServerClient>(
      ctx, *clients_.map, &OperateMapServerClient::ReadMapById, manage_task_map::ReadMapByIdReq());
  // The join comes before the first ASSERT: a failing ASSERT returns from the test, and destroying
  // a thread that is still joinable ends the program. It also keeps ctx alive while the lambda
  // uses it by reference.
  canceller.join();
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(support::IsCode(response.status(), absl::StatusCode::kCancelled));
  // The text spells "Canceled" with one l, unlike the absl code's name.
  EXPECT_EQ(support::Text(response.status()), "rpc error: code = Canceled desc = context canceled");
}

// A context whose deadline passed a second ago must fail with the same text as one that runs out
// during a call.
TEST_F(RecordClientsTest, EndedContextSendsNothing) {
  support::Context::Ptr expired = support::Context::WithDeadline(Background(), absl::Now() - absl::Seconds(1));
  absl::StatusOr<manage_task_map::ReadPoiResp> response = Call<OperatePoiServerClient>(
      expired, *clients_.poi, &OperatePoiServerClient::ReadPoi, manage_task_map::ReadPoiReq());
  EXPECT_EQ(support::Text(response.status()), "rpc error: code = DeadlineExceeded desc = context deadline exceeded");
  // The whole record is checked, not just ReadPoi, so no call of any kind may have gone out.
  EXPECT_TRUE(Script().Calls().empty());
}

// Eight threads each send two creates, one through a plain client and one through a retrying
// wrapper, 16 calls in all.
TEST_F(RecordClientsTest, ClientsShareOneChannelAcrossThreads) {
  // Concurrent creates through different clients of the one channel.
  std::vector<std::thread> threads;
  // Each thread has its own id, so the stored records can be counted: a lost create leaves fewer
  // than 8.
  for (unsigned char i = 1; i <= 8; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The fixture is captured by pointer and outlives them, as they are joined below.
    threads.emplace_back([this, i] {
      manage_task_map::CreateTaskReportReq report;
      *report.mutable_payload()->mutable_id() = PbUuid(i);
      EXPECT_TRUE(Call<OperateTaskReportServerClient>(Background(), *clients_.task_report,
                                                      &OperateTaskReportServerClient::CreateTaskReport, report)
                      .ok());
      manage_task_map::CreateRobotLocationReq location;
      *location.mutable_payload()->mutable_id() = PbUuid(i);
      EXPECT_TRUE(clients_.retry_robot_location->CreateRobotLocation(Background(), location).ok());
    });
  }
  // Joining first makes the counts final; it is also required before the vector destroys the
  // threads.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(cloud_.Records().All<manage_task_map::TaskReport>().size(), 8u);
  EXPECT_EQ(cloud_.Records().All<manage_task_map::RobotLocation>().size(), 8u);
}

}  // namespace
}  // namespace qv::clients

// The retrying wrappers of the report, robot-location and failure-record
// clients against a cloud that fails 0 to 3 times.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "clients/retrying_clients.h"
#include "clients/test_support.h"
#include "support/status.h"

namespace qv::clients {
namespace {

using peers::Fault;
using test_support::Background;
using test_support::LogCapture;
using test_support::PbUuid;

using Invoke = std::function<absl::Status(const OperateTaskMapClients&, const support::Context::Ptr&)>;

// One retried rpc: the name its log lines carry, the path the script counts and fails it under,
// and the call itself.
struct RetryCase {
  std::string operation;
  std::string path;
  Invoke call;
};

// Requests that succeed against the seeded cloud: creates carry no id (the
// cloud gives one), reads and updates name the seeded id 1.
std::vector<RetryCase> RetryingOperations() {
  // The rows copy this lambda instead of referring to it, since the returned functions run after
  // RetryingOperations has ended.
  auto id = [] { return PbUuid(1); };
  return {
      {"CreateTaskReport", "/manage_task_map.OperateTaskReportServer/CreateTaskReport",
       [](const OperateTaskMapClients& c, const support::Context::Ptr& ctx) {
         manage_task_map::CreateTaskReportReq request;
         // Touching the payload is what makes it present in the request. A create without one
         // would answer InvalidArgument, and the run with no planned failures would not succeed.
         request.mutable_payload()->set_fail_message("x");
         return c.retry_task_report->CreateTaskReport(ctx, request).status();
       }},
      {"UpdateTaskReport", "/manage_task_map.OperateTaskReportServer/UpdateTaskReport",
       [id](const OperateTaskMapClients& c, const support::Context::Ptr& ctx) {
         manage_task_map::UpdateTaskReportReq request;
         *request.mutable_payload()->mutable_id() = id();
         return c.retry_task_report->UpdateTaskReport(ctx, request).status();
       }},
      {"ReadTaskReportById", "/manage_task_map.OperateTaskReportServer/ReadTaskReportById",
       [id](const OperateTaskMapClients& c, const support::Context::Ptr& ctx) {
         // Reads carry the id at the top level of the request, updates inside the payload.
         manage_task_map::ReadTaskReportByIdReq request;
         *request.mutable_id() = id();
         return c.retry_task_report->ReadTaskReportById(ctx, request).status();
       }},
      {"CreateSubTaskReport", "/manage_task_map.OperateTaskReportServer/CreateSubTaskReport",
       [](const OperateTaskMapClients& c, const support::Context::Ptr& ctx) {
         manage_task_map::CreateSubTaskReportReq request;
         request.mutable_payload()->set_desc("{}");
         return c.retry_task_report->CreateSubTaskReport(ctx, request).status();
       }},
      {"UpdateSubTaskReport", "/manage_task_map.OperateTaskReportServer/UpdateSubTaskReport",
       [id](const OperateTaskMapClients& c, const support::Context::Ptr& ctx) {
         manage_task_map::UpdateSubTaskReportReq request;
         *request.mutable_payload()->mutable_id() = id();
         return c.retry_task_report->UpdateSubTaskReport(ctx, request).status();
       }},
      {"ReadSubTaskReportById", "/manage_task_map.OperateTaskReportServer/ReadSubTaskReportById",
       [id](const OperateTaskMapClients& c, const support::Context::Ptr& ctx) {
         manage_task_map::ReadSubTaskReportByIdReq request;
         *request.mutable_id() = id();
         return c.retry_task_report->ReadSubTaskReportById(ctx, request).status();
       }},
      {"CreateRobotLocation", "/manage_task_map.OperateRobotLocationServer/CreateRobotLocation",
       [](const OperateTaskMapClients& c, const support::Context::Ptr& ctx) {
         manage_task_map::CreateRobotLocationReq request;
         request.mutable_payload()->set_taskprogress(0.5f);
         return c.retry_robot_location->CreateRobotLocation(ctx, request).status();
       }},
      {"ReadRobotLocationById", "/manage_task_map.OperateRobotLocationServer/ReadRobotLocationById",
       [id](const OperateTaskMapClients& c, const support::Context::Ptr& ctx) {
         manage_task_map::ReadRobotLocationByIdReq request;
         *request.mutable_id() = id();
         return c.retry_robot_location->ReadRobotLocationById(ctx, request).status();
       }},
      {"UpdateRobotLocation", "/manage_task_map.OperateRobotLocationServer/UpdateRobotLocation",
       [id](const OperateTaskMapClients& c, const support::Context::Ptr& ctx) {
         manage_task_map::UpdateRobotLocationReq request;
         *request.mutable_payload()->mutable_id() = id();
         return c.retry_robot_location->UpdateRobotLocation(ctx, request).status();
       }},
      {"CreateDiagEventInfo", "/manage_task_map.OperateDiagEventInfoServer/CreateDiagEventInfo",
       [](const OperateTaskMapClients& c, const support::Context::Ptr& ctx) {
         manage_task_map::CreateDiagEventInfoReq request;
         // The only row for this wrapper is a create, which is why SetUp stores no record of its
         // type.
         request.mutable_payload()->set_event_id(42);
         return c.retry_diag_event_info->CreateDiagEventInfo(ctx, request).status();
       }},
  };
}

// Adds to the cloud fixture the records that the reads and updates of the table refer to, one for
// each record type, all under id 1.
class RetryTest : public test_support::CloudTest {
 protected:
  // The base set-up has to run first, because this override replaces it and the records are stored
  // in the cloud that the base class provides.
  void SetUp() override {
    CloudTest::SetUp();
    manage_task_map::TaskReport report;
    *report.mutable_id() = PbUuid(1);
    cloud_.Records().Put(report);
    manage_task_map::SubTaskReport sub_report;
    *sub_report.mutable_id() = PbUuid(1);
    cloud_.Records().Put(sub_report);
    manage_task_map::RobotLocation location;
    *location.mutable_id() = PbUuid(1);
    cloud_.Records().Put(location);
  }
};

// Builds the error line a wrapper must log for one failed attempt. Attempts count from 0, so the
// first failure of an operation X gives "[X] err: <error>, try count: 0" and the third ends in 2.
std::string FailedAttemptLine(const std::string& operation, const std::string& error, int attempt) {
  return absl::StrCat("[", operation, "] err: ", error, ", try count: ", attempt);
}

// Runs the ten operations with 0, 1, 2 and 3 planned failures each, 40 runs, and checks the number
// of calls, the log lines and the final status of every run.
TEST_F(RetryTest, EachRetryingOperationTriesUpToThreeTimes) {
  const std::string error = "rpc error: code = Unavailable desc = cloud restarting";
  for (const RetryCase& operation : RetryingOperations()) {
    // Two failures are the most a wrapper can recover from with three attempts; a third uses up
    // the last one.
    for (int failures = 0; failures <= 3; ++failures) {
      SCOPED_TRACE(operation.operation + " failing " + std::to_string(failures) + " times");
      // The counts below are for this run alone, so the calls of the run before must be forgotten.
      Script().Reset();
      Script().Plan(operation.path, Fault::Fail(grpc::StatusCode::UNAVAILABLE, "cloud restarting"), failures);
      // A new capture for each run, in place before the call, holds the lines of that run only.
      LogCapture logs;
      const absl::Status status = operation.call(clients_, Background());

      // One attempt more than there are failures, up to the limit: 0, 1, 2 and 3 failures give 1,
      // 2, 3 and 3 attempts.
      const int attempts = std::min(failures + 1, kRetryAttempts);
      EXPECT_EQ(Script().CountOf(operation.path), static_cast<size_t>(attempts));
      EXPECT_EQ(Script().Calls().size(), static_cast<size_t>(attempts));  // nothing else was called
      std::vector<std::string> expected_lines;
      // Every failed attempt is logged, the last one included, and a success is not. Two failures
      // give lines with counts 0 and 1, three failures 0, 1 and 2.
      for (int attempt = 0; attempt < std::min(failures, kRetryAttempts); ++attempt) {
        expected_lines.push_back(FailedAttemptLine(operation.operation, error, attempt));
      }
      // Comparing the whole list also checks the order and rules out extra lines, such as a
      // summary after the last attempt.
      EXPECT_EQ(logs.Errors(), expected_lines);
      // Below the limit the attempt after the last planned failure succeeds, and the caller sees
      // nothing of the earlier errors except in the log.
      if (failures < kRetryAttempts) {
        EXPECT_TRUE(status.ok()) << status;
      } else {
        // The last error, unchanged.
        EXPECT_EQ(support::ToGrpc(status).error_code(), grpc::StatusCode::UNAVAILABLE);
        EXPECT_EQ(support::Text(status), error);
      }
    }
  }
}

// Fails a create twice and lets the third attempt through, then compares all the requests the peer
// received with the one the caller built.
TEST_F(RetryTest, RetriedRequestIsTheSameEachTime) {
  const std::string path = "/manage_task_map.OperateTaskReportServer/CreateSubTaskReport";
  // INTERNAL is retried just as UNAVAILABLE is in the test above.
  Script().Plan(path, Fault::Fail(grpc::StatusCode::INTERNAL), 2);
  manage_task_map::CreateSubTaskReportReq request;
  *request.mutable_payload()->mutable_id() = PbUuid(9);
  // The payload carries an id and a text, so a request emptied or altered between attempts would
  // serialize differently.
  request.mutable_payload()->set_desc("{\"task_type\":2}");
  absl::StatusOr<manage_task_map::CreateSubTaskReportResp> response =
      clients_.retry_task_report->CreateSubTaskReport(Background(), request);
  ASSERT_TRUE(response.ok()) << response.status();
  // The result belongs to the third attempt: the created report comes back with the text that was
  // sent.
  EXPECT_EQ(response->result().desc(), "{\"task_type\":2}");
  for (const auto& sent : peers::RequestsOf<manage_task_map::CreateSubTaskReportReq>(Script(), path)) {
    EXPECT_EQ(sent.SerializeAsString(), request.SerializeAsString());
  }
  // The loop above passes on an empty list as well, so the number of requests is checked
  // separately: two failures and one success.
  EXPECT_EQ(Script().CountOf(path), 3u);
}

// With a deadline already in the past, each attempt fails on the robot's side. The wrapper still
// goes through all three and logs each of them, as it does not stop early for an ended context.
TEST_F(RetryTest, PassedDeadlineFailsAllThreeAttemptsAtOnce) {
  LogCapture logs;
  support::Context::Ptr expired = support::Context::WithDeadline(Background(), absl::Now() - absl::Milliseconds(1));
  manage_task_map::ReadSubTaskReportByIdReq request;
  *request.mutable_id() = PbUuid(1);
  absl::StatusOr<manage_task_map::ReadSubTaskReportByIdResp> response =
      clients_.retry_task_report->ReadSubTaskReportById(expired, request);
  const std::string error = "rpc error: code = DeadlineExceeded desc = context deadline exceeded";
  EXPECT_EQ(support::Text(response.status()), error);
  EXPECT_EQ(logs.Errors(), (std::vector<std::string>{FailedAttemptLine("ReadSubTaskReportById", error, 0),
                                                     FailedAttemptLine("ReadSubTaskReportById", error, 1),
                                                     FailedAttemptLine("ReadSubTaskReportById", error, 2)}));
  // Three logged attempts, yet none reached the cloud: the ended context is noticed before
  // anything is sent.
  EXPECT_TRUE(Script().Calls().empty());
}

TEST_F(RetryTest, AttemptsShareOneDeadline) {
  // Every attempt would stall: a fresh deadline per attempt would reach the
  // cloud three times; the shared one ends with the first.
  const std::string path = "/manage_task_map.OperateRobotLocationServer/UpdateRobotLocation";
  // The stall is planned for every call, so that a second or third attempt that did reach the peer
  // would hang as well and be counted.
  Script().Plan(path, Fault::Stall(std::chrono::seconds(20)), peers::RpcScript::kEveryCall);
  LogCapture logs;
  manage_task_map::UpdateRobotLocationReq request;
  *request.mutable_payload()->mutable_id() = PbUuid(1);
  absl::StatusOr<manage_task_map::UpdateRobotLocationResp> response =
      clients_.retry_robot_location->UpdateRobotLocation(
          support::Context::WithTimeout(Background(), absl::Milliseconds(300)), request);
  // The first attempt uses up the 300 ms; the other two then find the context ended.
  EXPECT_TRUE(support::IsCode(response.status(), absl::StatusCode::kDeadlineExceeded));
  // All three attempts are logged although at most one was sent, so the number of log lines is no
  // measure of the calls the cloud saw.
  EXPECT_EQ(logs.Errors().size(), 3u);
  // None after the first (which a busy machine may not have sent before the
  // deadline passed).
  EXPECT_LE(Script().CountOf(path), 1u);
}

TEST_F(RetryTest, DeadlineThePeerRanOutEndsTheOtherAttempts) {
  // The cloud answers with the deadline error before our clock reaches it:
  // the later attempts find the shared deadline passed and fail at once.
  const std::string path = "/manage_task_map.OperateRobotLocationServer/UpdateRobotLocation";
  // The fault answers at once, well inside the 300 ms. If the first attempt returned right then,
  // the second would still have time left and would be sent, and the count below would exceed 1.
  // It stays at 1 because a peer's deadline error close to our own deadline is waited out first.
  Script().Plan(path, Fault::Fail(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"),
                peers::RpcScript::kEveryCall);
  LogCapture logs;
  manage_task_map::UpdateRobotLocationReq request;
  *request.mutable_payload()->mutable_id() = PbUuid(1);
  absl::StatusOr<manage_task_map::UpdateRobotLocationResp> response =
      clients_.retry_robot_location->UpdateRobotLocation(
          support::Context::WithTimeout(Background(), absl::Milliseconds(300)), request);
  // The caller sees the context's text, not the peer's "Deadline Exceeded", since the last attempt
  // fails on the ended context.
  EXPECT_EQ(support::Text(response.status()), "rpc error: code = DeadlineExceeded desc = context deadline exceeded");
  EXPECT_EQ(logs.Errors().size(), 3u);
  EXPECT_LE(Script().CountOf(path), 1u);  // as above
}

// The wrappers' Once passes an rpc through without retry or log line; this checks it on one rpc of
// each wrapper.
TEST_F(RetryTest, OtherOperationsAreTriedOnceWithoutLog) {
  // The path to fail and count, and the call. Here the call takes no arguments, as the lambdas
  // reach the fixture's clients themselves.
  struct OnceCase {
    std::string path;
    std::function<absl::Status()> call;
  };
  const std::vector<OnceCase> cases = {
      {"/manage_task_map.OperateTaskReportServer/ListTaskReport",
       [&] {
         return clients_.retry_task_report
             ->Once(Background(), &OperateTaskReportServerClient::ListTaskReport, manage_task_map::ListTaskReportReq())
             .status();
       }},
      {"/manage_task_map.OperateRobotLocationServer/DeleteRobotLocation",
       [&] {
         return clients_.retry_robot_location
             ->Once(Background(), &OperateRobotLocationServerClient::DeleteRobotLocation,
                    manage_task_map::DeleteRobotLocationReq())
             .status();
       }},
      {"/manage_task_map.OperateDiagEventInfoServer/CreateLastDiagEventTime",
       [&] {
         return clients_.retry_diag_event_info
             ->Once(Background(), &OperateDiagEventInfoServerClient::CreateLastDiagEventTime,
                    manage_task_map::CreateLastDiagEventTimeReq())
             .status();
       }},
  };
  for (const OnceCase& test : cases) {
    SCOPED_TRACE(test.path);
    Script().Reset();
    // Three failures are planned though one call is expected: a wrapper that did retry would keep
    // failing, and show up in both the count and the log.
    Script().Plan(test.path, Fault::Fail(grpc::StatusCode::UNAVAILABLE), 3);
    LogCapture logs;
    EXPECT_TRUE(support::IsCode(test.call(), absl::StatusCode::kUnavailable));
    EXPECT_EQ(Script().CountOf(test.path), 1u);
    EXPECT_TRUE(logs.Errors().empty());
  }
}

}  // namespace
}  // namespace qv::clients

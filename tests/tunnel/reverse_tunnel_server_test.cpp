// Opening, negotiating, ending and stopping reverse tunnels.
#include <future>

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "tunnel_fixture.h"

namespace qv::tunnel::fixtures {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Pair;
using ::testing::Property;

// One answer the cloud may give when the tunnel opens, and whether a settings frame should follow.
// No value for `answer` stands for no answer at all, and `name` becomes the test's suffix.
struct Negotiation {
  std::string name;
  std::optional<std::string> answer;
  bool settings;
};

class NegotiationTest : public TunnelTest, public ::testing::WithParamInterface<Negotiation> {};

TEST_P(NegotiationTest, DecidesTheSettingsFrame) {
  Open({.negotiate = GetParam().answer});
  // Calls are served either way.
  google::protobuf::StringValue response;
  ASSERT_TRUE(peers::UnaryCall(tunnel_, "/test.Echo/Say", Text("n"), &response).ok());
  if (GetParam().settings) {
    // Settings travel under stream id -1, apart from the frames of calls.
    auto settings = tunnel_->Next(-1);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->stream_id(), -1);
  } else {
    // Silence can only be shown by waiting. The call above has already completed, so the tunnel is
    // known to be working when the 200 ms begin.
    EXPECT_TRUE(tunnel_->Quiet(-1, absl::Milliseconds(200)));
  }
}

// "ON" expects no settings, which pins the answer as case-sensitive: only the exact "on" turns
// them on.
INSTANTIATE_TEST_SUITE_P(Answers, NegotiationTest,
                         ::testing::Values(Negotiation{"On", "on", true}, Negotiation{"UpperCase", "ON", false},
                                           Negotiation{"Absent", std::nullopt, false}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(TunnelTest, WithoutFlowControlOnlyRevisionZeroIsAnnounced) {
  Open({}, {WithDisableFlowControl()});
  auto settings = tunnel_->Next(-1);
  ASSERT_TRUE(settings);
  // ElementsAre allows no further entry, so announcing another revision next to REVISION_ZERO
  // would fail.
  EXPECT_THAT(settings->settings().supported_protocol_revisions(), ElementsAre(grpctunnel::v1::REVISION_ZERO));
  // A revision-one call is still served.
  google::protobuf::StringValue response;
  EXPECT_TRUE(peers::UnaryCall(tunnel_, "/test.Echo/Say", Text("one"), &response).ok());
}

TEST_F(TunnelTest, CleanEndOfTheTunnelIsNoError) {
  Open();
  tunnel_->Finish();
  auto result = ServeResult();
  ASSERT_TRUE(result);
  // `started` separates a tunnel that ran and then ended from one that was refused, as in the stop
  // tests below.
  EXPECT_TRUE(result->started);
  EXPECT_TRUE(result->error.ok()) << result->error;
}

TEST_F(TunnelTest, BrokenTunnelReturnsTheStreamError) {
  Open();
  tunnel_->Finish(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "go away"));
  auto result = ServeResult();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->started);
  // Both the code and the text given by the cloud must come through, so the caller can tell a
  // refusal from a lost connection.
  EXPECT_EQ(support::Text(result->error), "rpc error: code = PermissionDenied desc = go away");
}

TEST_F(TunnelTest, DuplicateStreamIdEndsTheTunnelAndItsCalls) {
  std::promise<absl::Status> ended;
  // The handler waits on its context, so call 5 is still open when the second frame with id 5
  // arrives. Had it returned, the id would be free to use again.
  echo_->hook = [&](CallStream& call) {
    call.context()->Wait();
    ended.set_value(call.context()->Err());
    return absl::OkStatus();
  };
  Open();
  tunnel_->Send(frames::NewStream(5, "/test.Echo/Hook"));
  tunnel_->Send(frames::NewStream(5, "/test.Echo/Hook"));
  auto result = ServeResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error.message(), "cannot create stream ID 5: already exists");
  // Ending the tunnel cancels the handler's context. The get() also keeps the test here until the
  // handler has set `ended`, which the hook captures by reference.
  EXPECT_EQ(ended.get_future().get().message(), "context canceled");
}

// A unary call runs in the task that read its half-close, and a new task
// takes the reading up once the call has run for a tick: a handler that
// blocks holds up neither the other calls of the tunnel nor the frames of
// its own.
TEST_F(TunnelTest, BlockedUnaryHandlerLeavesTheTunnelServing) {
  // Shared with the handler, which may still run when the test ends.
  auto started = std::make_shared<std::promise<void>>();
  auto waited = std::make_shared<std::promise<absl::Status>>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  ServiceDesc desc;
  desc.service_name = "test.Blocking";
  desc.methods.push_back(UnaryMethod<google::protobuf::StringValue, google::protobuf::StringValue>(
      "Wait",
      [started, waited, released](const support::Context::Ptr& context, const google::protobuf::StringValue& request) {
        started->set_value();
        context->Wait();
        waited->set_value(context->Err());
        // Cancellation alone does not let the handler return. It stays blocked here until the test
        // releases it, so whatever the test sees before then happened while it was running.
        released.wait();
        return request;
      }));
  extra_services_.push_back(std::move(desc));
  Open();
  tunnel_->SendAll({frames::NewStream(1, "/test.Blocking/Wait"), frames::WholeMessage(1, Bytes(Text("hold"))),
                    frames::HalfClose(1)});
  // Without this wait the second call could be served before the first handler blocks, and the
  // test would prove nothing.
  started->get_future().wait();

  tunnel_->SendAll(
      {frames::NewStream(2, "/test.Echo/Say"), frames::WholeMessage(2, Bytes(Text("through"))), frames::HalfClose(2)});
  std::vector<ServerToClient> seen = FramesUntilClose(2);
  EXPECT_THAT(seen, Contains(Property(&ServerToClient::response_message,
                                      Property(&grpctunnel::v1::MessageData::data, Bytes(Text("echo: through"))))));

  tunnel_->Send(frames::Cancel(1));
  // The close for call 1 has to arrive while its handler is still held, so cancelling must answer
  // the cloud without waiting for the handler.
  std::optional<grpctunnel::v1::CloseStream> close = CloseOf(1);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->status().message(), "context canceled");
  EXPECT_EQ(waited->get_future().get().message(), "context canceled");
  // Released only after all checks. A handler that is never released would keep its task blocked.
  release->set_value();
}

TEST_F(TunnelTest, IdOfAnEndedCallOpensANewCall) {
  std::promise<void> release_old;
  // A second gate beside the context: the cancel ends the old call for the cloud, while its
  // handler stays alive until this is released.
  std::shared_future<void> released = release_old.get_future().share();
  std::promise<void> old_returned;
  echo_->hook = [&](CallStream& call) {
    call.context()->Wait();
    released.wait();
    old_returned.set_value();
    return absl::OkStatus();
  };
  Open();
  tunnel_->Send(frames::NewStream(4, "/test.Echo/Hook"));
  tunnel_->Send(frames::Cancel(4));
  // The close must be seen before id 4 is sent again. Otherwise the new stream could count as a
  // duplicate and end the tunnel.
  ASSERT_TRUE(CloseOf(4));

  // The old handler is still running when its id is taken again.
  tunnel_->Send(frames::NewStream(4, "/test.Echo/Say"));
  tunnel_->Send(frames::WholeMessage(4, Bytes(Text("again"))));
  ASSERT_TRUE(tunnel_->Next(4));  // window update: the new call has its request
  release_old.set_value();
  // The old handler gets to its end while the new call still waits for its half-close, which is
  // when a cleanup by id alone would remove the wrong call.
  old_returned.get_future().wait();
  // The old call's end must leave the new call in place.
  tunnel_->Send(frames::HalfClose(4));
  std::vector<ServerToClient> seen = FramesUntilClose(4);
  // The window update was already taken by Next(4), so three frames are left, with the reply at
  // index 1.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].response_message().data(), Bytes(Text("echo: again")));
}

TEST_F(TunnelTest, DeadlinesComeFromGrpcTimeout) {
  std::promise<std::optional<absl::Time>> deadline;
  std::promise<bool> done_at_start;
  echo_->hook = [&](CallStream& call) {
    done_at_start.set_value(call.context()->Done());
    deadline.set_value(call.context()->Deadline());
    return absl::OkStatus();
  };
  Open();
  // `expected` without a value means no deadline. `ended` marks one already past at the start, and
  // `far` one that is only compared with a lower bound.
  struct Case {
    std::vector<std::string> values;
    std::optional<absl::Duration> expected;  // nothing: no deadline
    bool ended = false;
    bool far = false;
  };
  // With several values the last one counts, so {"1S", "10S"} gives 10 seconds. Units are
  // case-sensitive: "5s" is not understood and sets no deadline. "-1S" gives a deadline that has
  // already passed.
  const std::vector<Case> cases = {
      {{"5S"}, absl::Seconds(5)},
      {{"1S", "10S"}, absl::Seconds(10)},
      {{"5s"}, std::nullopt},
      {{"-1S"}, absl::ZeroDuration(), true},
      // Overflows 64-bit nanoseconds: saturates far away instead of wrapping.
      {{"9223372036854775807H"}, absl::Hours(24 * 365 * 290), false, true},
  };
  std::int64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.back());
    // A promise can be set only once, so each case needs fresh ones. The hook captures them by
    // reference and fills the new pair.
    deadline = {};
    done_at_start = {};
    const absl::Time opened = absl::Now();
    tunnel_->Send(frames::NewStream(++id, "/test.Echo/Hook", peers::TunnelMetadata{{"grpc-timeout", c.values}}));
    std::optional<absl::Time> got = deadline.get_future().get();
    const absl::Time seen = absl::Now();
    EXPECT_EQ(done_at_start.get_future().get(), c.ended);
    if (!c.expected) {
      EXPECT_FALSE(got);
    } else if (c.ended) {
      ASSERT_TRUE(got);
      EXPECT_LE(*got, absl::Now());
    } else if (c.far) {
      ASSERT_TRUE(got);
      // Signed 64-bit nanoseconds reach about 292 years, so a saturated deadline lies beyond the
      // 290 years required here, while a wrapped one would miss it.
      EXPECT_GT(*got - opened, *c.expected);
    } else {
      ASSERT_TRUE(got);
      // Counted from the call's opening, which lies between the two clock readings.
      EXPECT_GE(*got - opened, *c.expected);
      // For "5S" opened at time t, the deadline is t + 5 s. As `opened` <= t <= `seen`, it is at
      // least 5 s after `opened` and at most 5 s after `seen`, with no tolerance needed.
      EXPECT_LE(*got - seen, *c.expected);
    }
    // The call must be over before the next turn replaces the promises that its handler uses.
    ASSERT_TRUE(CloseOf(id));
  }
}

// A call that went through shows the tunnel is being served.
void ExpectServed(const std::shared_ptr<peers::PeerTunnel>& tunnel) {
  google::protobuf::StringValue response;
  ASSERT_TRUE(peers::UnaryCall(tunnel, "/test.Echo/Say", Text("served"), &response).ok());
}

TEST_F(TunnelTest, GracefulStopRefusesNewCallsAndTunnels) {
  Open();
  ExpectServed(tunnel_);
  std::promise<void> stopped;
  // GracefulStop blocks until the tunnel has ended, so it runs in its own thread while the test
  // plays the cloud.
  std::thread stop([&] {
    server_->GracefulStop();
    stopped.set_value();
  });
  // New calls are refused once closing has begun.
  grpc::Status status;
  // The stop begins at an unknown moment in the other thread, so early calls may still succeed.
  // The loop goes on until the first refusal, for at most 100 tries.
  for (int attempt = 0; attempt < 100; ++attempt) {
    google::protobuf::StringValue response;
    status = peers::UnaryCall(tunnel_, "/test.Echo/Say", Text("late"), &response);
    if (!status.ok()) break;
  }
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(status.error_message(), "server is shutting down");
  // A timeout is the wanted result: the stop must still be waiting, because the cloud has not
  // ended the tunnel.
  EXPECT_EQ(stopped.get_future().wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  tunnel_->Finish();
  stop.join();

  auto first = ServeResult();
  ASSERT_TRUE(first && first->started);
  ServeAgain();
  // The new tunnel does reach the cloud's side, but Serve gives it up with `started` false, so a
  // stopped server cannot be used again.
  ASSERT_NE(tunnel_, nullptr);
  auto refused = ServeResult();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->started);
  EXPECT_EQ(support::Text(refused->error), "rpc error: code = Unavailable desc = server is shutting down");
}

TEST_F(TunnelTest, StopHalfClosesTheTunnels) {
  Open();
  ExpectServed(tunnel_);
  std::thread stop([&] { server_->Stop(); });
  // Unlike the graceful stop, which waits for the cloud, Stop closes the robot's side first. The
  // cloud sees that before it finishes its own side.
  EXPECT_TRUE(tunnel_->WaitRobotClosed());
  // The cloud must finish before the join, so that the stopping thread is not left waiting on an
  // open tunnel.
  tunnel_->Finish();
  stop.join();
  auto result = ServeResult();
  ASSERT_TRUE(result && result->started);

  ServeAgain();
  auto refused = ServeResult();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->started);
  EXPECT_EQ(refused->error.message(), "server is shutting down");
}

TEST_F(TunnelTest, ServiceInfoListsMethodsWithTheirFlags) {
  Open();
  ServiceInfoMap info = server_->GetServiceInfo();
  ASSERT_EQ(info.count("test.Echo"), 1u);
  EXPECT_EQ(info["test.Echo"].metadata, "test/echo.proto");
  auto method = [](std::string name, bool client, bool server) {
    return ::testing::AllOf(Field(&MethodInfo::name, name), Field(&MethodInfo::is_client_stream, client),
                            Field(&MethodInfo::is_server_stream, server));
  };
  // The methods are not sorted by name, and the order is checked too. The two flags cover unary,
  // server-streaming and bidirectional methods.
  EXPECT_THAT(info["test.Echo"].methods,
              ElementsAre(method("Say", false, false), method("Throw", false, false), method("Download", false, true),
                          method("Chat", true, true), method("Hook", false, true)));
}

TEST(ReverseTunnelServer, SecondServiceOfOneNameStopsTheProcess) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // which matters because gRPC may already have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto channel = grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
  auto server = NewReverseTunnelServer(NewTunnelServiceClient(channel));
  ServiceDesc desc;
  desc.service_name = "test.Twice";
  server->RegisterService(desc);
  // The first registration must succeed in parent and child alike, and only the second, in the
  // child, ends the process. Exit code 1 with the message on stderr sets this apart from a crash
  // by signal.
  EXPECT_EXIT(server->RegisterService(desc), ::testing::ExitedWithCode(1),
              "duplicate service registration for \"test.Twice\"");
}

TEST(ReverseTunnelServer, UnreachablePeerIsAnError) {
  auto channel = grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
  auto server = NewReverseTunnelServer(NewTunnelServiceClient(channel));
  // Creating a channel does not connect, so the failure first shows up here, as a result rather
  // than an exception or an endless wait.
  auto result = server->Serve(support::Context::Background());
  EXPECT_EQ(result.error.code(), absl::StatusCode::kUnavailable) << result.error;
}

TEST(ReverseTunnelServer, MetadataGrpcCannotSendIsRefused) {
  auto channel = grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
  auto server = NewReverseTunnelServer(NewTunnelServiceClient(channel));
  // gRPC metadata keys must be lower case, so "Upper" cannot be sent. The address is the
  // unreachable one from the test above, so kInvalidArgument instead of kUnavailable shows that
  // the key itself was refused.
  auto result = server->Serve(support::Context::Background(), {{"Upper", {"x"}}});
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.error.code(), absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace qv::tunnel::fixtures

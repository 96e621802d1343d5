// The pull's two task lists and relation list, and the SetCurMap request.
#include "clients/task_lists.h"

#include <chrono>

#include <gtest/gtest.h>

#include "clients/test_support.h"
#include "support/status.h"

namespace qv::clients {
namespace {

using peers::Fault;
using test_support::Background;
using test_support::FilledUuid;
using test_support::PbUuid;

// The fully qualified gRPC method path. The tests below use it as the key for planning faults and
// for counting the calls the peer received.
constexpr char kListTask[] = "/manage_task_map.OperateTaskServer/ListTask";

TEST(TaskListRequests, FiltersSortAndPaging) {
  const support::UUID robot = FilledUuid(0xab);
  // Sixteen zero bytes, not an empty string: the filter has to carry a nil UUID explicitly, which
  // the presence check on nextversion below confirms.
  const std::string nil(16, '\0');

  const manage_task_map::ListTaskReq scheduled = ScheduledTasksRequest(robot);
  EXPECT_EQ(scheduled.filter().robotid().uuid(), robot.Bytes());
  ASSERT_TRUE(scheduled.filter().has_nextversion());
  EXPECT_EQ(scheduled.filter().nextversion().uuid(), nil);
  EXPECT_EQ(scheduled.filter().scheduletype(), manage_task_map::ScheduleTypeNormal);
  EXPECT_FALSE(scheduled.filter().has_customerid());
  EXPECT_EQ(scheduled.filter().isdisabled(), manage_task_map::AllTask);
  EXPECT_EQ(scheduled.filter().name(), "");
  EXPECT_FALSE(scheduled.has_order_by());
  EXPECT_FALSE(scheduled.has_paging());
  EXPECT_FALSE(scheduled.has_fields());

  const manage_task_map::ListTaskReq immediate = ImmediateTasksRequest(robot);
  // Starting from a copy of the scheduled request means the serialized comparison allows exactly
  // three differences: the schedule type, the descending created_at sort and the limit of 10. A
  // change to any other field of just one request fails here.
  manage_task_map::ListTaskReq expected = scheduled;
  expected.mutable_filter()->set_scheduletype(manage_task_map::ScheduleTypeImmediate);
  auto* criterion = expected.mutable_order_by()->add_criterias();
  criterion->set_tag("created_at");
  criterion->set_order(toolkit::api::SortCriteria::DESC);
  expected.mutable_paging()->set_limit(10);
  EXPECT_EQ(immediate.SerializeAsString(), expected.SerializeAsString());
  EXPECT_FALSE(immediate.has_fields());
  EXPECT_EQ(immediate.paging().offset(), 0);
  EXPECT_EQ(immediate.paging().page_token(), "");

  const manage_task_map::ListSubTaskRelationReq relations = SubTaskRelationsRequest(PbUuid(5));
  EXPECT_EQ(relations.filter().task_id().uuid(), FilledUuid(5).Bytes());
  EXPECT_FALSE(relations.filter().has_sub_task_id());
  EXPECT_FALSE(relations.filter().isdeleted());
  EXPECT_TRUE(relations.has_filter());
  EXPECT_FALSE(relations.has_order_by() || relations.has_paging() || relations.has_fields());
}

TEST(SetCurMapRequestBytes, IsTheFortyBytesTheRobotExpects) {
  const support::UUID zone = *support::UUID::Parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
  const std::string text = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  // Protobuf wire format: 0x12 is field 2, length-delimited, and 0x26 is its length of 38; inside
  // it, 0x12 and 0x24 announce a string of 36 characters. That makes 2 + 2 + 36 = 40 bytes. The
  // text is appended separately because its leading "0f" would otherwise be read as part of the
  // last hex escape.
  const std::string expected = std::string("\x12\x26\x12\x24", 4) + text;
  const rosproxy::SetCurMapReq request = SetCurMapRequest(zone);
  EXPECT_EQ(request.SerializeAsString(), expected);
  // The forty bytes are fully used by the zone text and its headers, so the zero map_id adds
  // nothing to the wire.
  EXPECT_EQ(request.mapinfo().map_id(), 0);
}

// Tests put records into the loopback cloud, call it through the real clients, then read the
// script to see which requests arrived.
class TaskListTest : public test_support::CloudTest {
 protected:
  // Leaves nextversion unset, which the peer matches against the nil filter; a test that wants a
  // superseded task sets it afterwards.
  manage_task_map::Task MakeTask(unsigned char id, const support::UUID& robot, manage_task_map::ScheduleType type,
                                 int64_t created_seconds) {
    manage_task_map::Task task;
    *task.mutable_id() = PbUuid(id);
    *task.mutable_robotid() = support::ToPbUUID(robot);
    task.set_scheduletype(type);
    task.mutable_createdat()->set_seconds(created_seconds);
    return task;
  }

  // One byte identifies a task because PbUuid repeats the same byte sixteen times. The order of
  // the list is kept, so comparisons also check sorting.
  static std::vector<unsigned char> Ids(const std::vector<manage_task_map::Task>& tasks) {
    std::vector<unsigned char> ids;
    for (const manage_task_map::Task& task : tasks) ids.push_back(static_cast<unsigned char>(task.id().uuid()[0]));
    return ids;
  }

  const support::UUID robot_ = FilledUuid(0xaa);
};

TEST_F(TaskListTest, ImmediateNewestFirstThenScheduled) {
  // Twelve immediate tasks, created out of order; two scheduled; and tasks
  // the lists must not pick: another robot's, a superseded one.
  for (unsigned char i = 1; i <= 12; ++i) {
    // 7 and 12 share no factor, so the twelve creation times are distinct values from 0 to 11 and
    // the sort has no ties. Tasks 7 (1 s) and 12 (0 s) are the oldest and fall outside the limit
    // of 10.
    cloud_.Records().Put(MakeTask(i, robot_, manage_task_map::ScheduleTypeImmediate, (i * 7) % 12));
  }
  cloud_.Records().Put(MakeTask(20, robot_, manage_task_map::ScheduleTypeNormal, 1));
  cloud_.Records().Put(MakeTask(21, robot_, manage_task_map::ScheduleTypeNormal, 2));
  // Differs from the wanted tasks in its robot, so only the robot filter can keep it out.
  cloud_.Records().Put(MakeTask(30, FilledUuid(0xbb), manage_task_map::ScheduleTypeNormal, 3));
  manage_task_map::Task superseded = MakeTask(31, robot_, manage_task_map::ScheduleTypeNormal, 4);
  *superseded.mutable_nextversion() = PbUuid(20);
  cloud_.Records().Put(superseded);

  const support::Context::Ptr ctx = support::Context::WithTimeout(Background(), absl::Hours(1));
  absl::StatusOr<std::vector<manage_task_map::Task>> tasks = ListRobotTasks(ctx, *clients_.task, robot_);
  ASSERT_TRUE(tasks.ok()) << tasks.status();
  // Task i was created at (i * 7) % 12 s: the ten newest are 5 (11 s), 10, 3, 8, 1, 6, 11, 4, 9, 2 (2 s).
  EXPECT_EQ(Ids(*tasks), (std::vector<unsigned char>{5, 10, 3, 8, 1, 6, 11, 4, 9, 2, 20, 21}));

  const auto sent = peers::RequestsOf<manage_task_map::ListTaskReq>(Script(), kListTask);
  ASSERT_EQ(sent.size(), 2u);
  // The scheduled request is sent first, although its tasks come last in the returned list.
  EXPECT_EQ(sent[0].SerializeAsString(), ScheduledTasksRequest(robot_).SerializeAsString());
  EXPECT_EQ(sent[1].SerializeAsString(), ImmediateTasksRequest(robot_).SerializeAsString());
  // Both carry the context's deadline. The peer counts what is left of it
  // from its own receipt, rounded up: a little later, by the time the call
  // took to arrive, but nowhere near the hour of a deadline of their own.
  const auto deadline = absl::ToChronoTime(*ctx->Deadline());
  for (const peers::RecordedCall& call : Script().Calls(kListTask)) {
    ASSERT_TRUE(call.deadline);
    const absl::Duration off = absl::FromChrono(*call.deadline - deadline);
    EXPECT_GE(off, -absl::Seconds(1));
    EXPECT_LT(off, absl::Minutes(1));
  }
}

TEST_F(TaskListTest, FirstFailureEndsTheListing) {
  Script().Plan(kListTask, Fault::Fail(grpc::StatusCode::UNAVAILABLE, "down"));
  absl::StatusOr<std::vector<manage_task_map::Task>> tasks = ListRobotTasks(Background(), *clients_.task, robot_);
  EXPECT_EQ(support::Text(tasks.status()), "rpc error: code = Unavailable desc = down");
  // A single call shows that the failure is neither retried nor followed by the second listing.
  EXPECT_EQ(Script().CountOf(kListTask), 1u);

  // Clears the recorded calls, so the count of 2 below covers the second listing alone.
  Script().Reset();
  cloud_.Records().Put(MakeTask(20, robot_, manage_task_map::ScheduleTypeNormal, 1));
  // Plans are used up in call order: this one lets the scheduled request through, so the failure
  // hits the immediate one. Task 20, already fetched, is dropped and the caller gets only the
  // error.
  Script().Plan(kListTask, Fault::Pass());
  Script().Plan(kListTask, Fault::Fail(grpc::StatusCode::INTERNAL, "second"));
  tasks = ListRobotTasks(Background(), *clients_.task, robot_);
  EXPECT_EQ(support::Text(tasks.status()), "rpc error: code = Internal desc = second");
  EXPECT_EQ(Script().CountOf(kListTask), 2u);
}

TEST_F(TaskListTest, RelationsOfOneTaskThatAreNotDeleted) {
  auto relation = [](unsigned char id, unsigned char task, unsigned char sub_task, int order, bool deleted) {
    manage_task_map::SubTaskRelation r;
    *r.mutable_id() = PbUuid(id);
    *r.mutable_task_id() = PbUuid(task);
    *r.mutable_sub_task_id() = PbUuid(sub_task);
    r.set_order(order);
    // A relation counts as deleted when deletedat is present; otherwise the field must stay unset.
    if (deleted) r.mutable_deletedat()->set_seconds(100);
    return r;
  };
  // Order 2 is stored ahead of order 1 on purpose. The request asks for no sorting, so sub-task 71
  // (order 2) still comes back before 73 (order 1), and the reply cannot be taken as the execution
  // sequence.
  cloud_.Records().Put(relation(1, 7, 71, 2, false));
  cloud_.Records().Put(relation(2, 7, 72, 1, true));
  cloud_.Records().Put(relation(3, 8, 81, 1, false));
  cloud_.Records().Put(relation(4, 7, 73, 1, false));

  absl::StatusOr<manage_task_map::ListSubTaskRelationResp> response = Call<OperateTaskServerClient>(
      Background(), *clients_.task, &OperateTaskServerClient::ListSubTaskRelation, SubTaskRelationsRequest(PbUuid(7)));
  ASSERT_TRUE(response.ok()) << response.status();
  // Relation 2 is left out as deleted and relation 3 because it belongs to task 8. The size must
  // hold before the results are indexed.
  ASSERT_EQ(response->results_size(), 2);
  EXPECT_EQ(response->results(0).sub_task_id().uuid(), FilledUuid(71).Bytes());
  EXPECT_EQ(response->results(1).sub_task_id().uuid(), FilledUuid(73).Bytes());
}

}  // namespace
}  // namespace qv::clients

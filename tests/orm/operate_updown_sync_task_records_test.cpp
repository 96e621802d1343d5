// The up/down sync task list hook, one condition chosen by `condition`, and
// the record's enums through the database.
#include "orm/operate_updown_sync_task_records.h"

#include <string>

#include <gtest/gtest.h>

#include "list_hook_cases.h"

namespace qv::orm {
namespace {

// Checks the up/down sync task list hook, in which the number in `condition` picks the one filter
// field that is read. Unset means by ids, 1 by resource ids, 2 by chassis map and 3 by controller;
// another number, such as 9, adds no condition. If the chosen field is missing the hook refuses,
// even when other fields are filled. The database test then runs the four choices on seeded tasks
// and reads the stored transfer kinds back.
TEST(UpDownSyncTaskListHook, ConditionChoosesTheOneClauseOrTheRefusal) {
  // Fills the fields that belong to the other conditions. Added to a by-ids filter, they must
  // neither appear in the result nor make up for missing ids.
  const std::string others = " resource_ids { uuids " + Text('r') + " } related_chassis_map_id " + Text('x') +
                             " related_controller_id " + Text('y');
  // The two list conditions need at least one entry, though an entry without bytes is enough. The
  // two single-id conditions ask just for presence: related_controller_id {} is accepted and bound
  // as empty bytes, while leaving it out is refused. For resource ids the message also tells an
  // absent list, "resource ids is empty", from an empty one, "resource_ids is empty".
  const HookCase cases[] = {
      {"no filter", On(&BeforeListUpDownSyncTask, ""), {}},
      {"by ids, unset: no ids", On(&BeforeListUpDownSyncTask, "filter {" + others + " }"), {}, "ids is empty"},
      {"by ids: empty ids", On(&BeforeListUpDownSyncTask, "filter { ids {} }"), {}, "ids is empty"},
      {"by ids: raw bytes in order, the other fields unread",
       On(&BeforeListUpDownSyncTask,
          "filter { ids { uuids " + Text('b') + " uuids " + Text('a') + " }" + others + " }"),
       {{"id IN ?", {Ids({'b', 'a'})}}}},
      {"by resource ids: absent",
       On(&BeforeListUpDownSyncTask, "filter { condition: 1 ids { uuids " + Text('a') + " } }"),
       {},
       "resource ids is empty"},
      {"by resource ids: empty",
       On(&BeforeListUpDownSyncTask, "filter { condition: 1 resource_ids {} }"),
       {},
       "resource_ids is empty"},
      {"by resource ids",
       On(&BeforeListUpDownSyncTask,
          "filter { condition: LIST_UP_DOWN_SYNC_BY_RESOURCE_IDS resource_ids { uuids " + Text('r') + " uuids {} } }"),
       {{"resource_id IN ?", {std::vector<Bytes>{Bytes{Raw('r')}, Bytes{""}}}}}},
      {"by chassis map: absent",
       On(&BeforeListUpDownSyncTask, "filter { condition: 2 ids { uuids " + Text('a') + " } }"),
       {},
       "related chassis map id is empty"},
      {"by chassis map: bound bytes, ids unread",
       On(&BeforeListUpDownSyncTask, "filter { condition: 2 ids { uuids " + Text('a') + " }" + others + " }"),
       {{"related_chassis_map_id = ?", {Bytes{Raw('x')}}}}},
      {"by controller: absent",
       On(&BeforeListUpDownSyncTask, "filter { condition: 3 }"),
       {},
       "related controller id is empty"},
      {"by controller: present without bytes binds empty bytes",
       On(&BeforeListUpDownSyncTask, "filter { condition: 3 related_controller_id {} }"),
       {{"related_controller_id = ?", {Bytes{""}}}}},
      {"a condition without meaning adds nothing", On(&BeforeListUpDownSyncTask, "filter { condition: 9 }"), {}},
  };
  ExpectHookCases(cases);
}

// Gives the task a robot name made from its id letter, by which the selections below are compared.
// The transfer kind is left unset.
updown_trans_task::UpDownSyncTaskInfo SyncTask(char id, char resource, char chassis, char controller) {
  updown_trans_task::UpDownSyncTaskInfo task;
  task.mutable_id()->set_uuid(Raw(id));
  task.mutable_resource_id()->set_uuid(Raw(resource));
  task.mutable_related_chassis_map_id()->set_uuid(Raw(chassis));
  task.mutable_related_controller_id()->set_uuid(Raw(controller));
  task.set_robot_id(std::string("robot-") + id);
  return task;
}

TEST_F(ListHooksOnDatabase, UpDownSyncTasksByEachCondition) {
  // The cast puts in 7, a number without a declared name, to see whether it survives storage.
  updown_trans_task::UpDownSyncTaskInfo undeclared = SyncTask('c', 's', 'x', 'z');
  undeclared.set_trans_type(static_cast<map_transmission::TransType>(7));
  updown_trans_task::UpDownSyncTaskInfo track = SyncTask('a', 'r', 'w', 'y');
  track.set_trans_type(map_transmission::WORK_TRACK);
  // a and b share resource and chassis map, b and c share the controller. The conditions thus
  // select different sets, and using the wrong column would show.
  Seed<UpDownSyncTaskInfoORM>({track, SyncTask('b', 'r', 'w', 'z'), undeclared});
  // Wraps the text in a filter, so a query that names no condition runs as by ids.
  auto robots = [&](const std::string& filter) {
    return Selected<UpDownSyncTaskInfoORM>(&BeforeListUpDownSyncTask, "filter { " + filter + " }", "RobotId");
  };
  EXPECT_EQ(robots("ids { uuids " + Text('b') + " uuids " + Text('c') + " }"), Names({"robot-b", "robot-c"}));
  EXPECT_EQ(robots("condition: 1 resource_ids { uuids " + Text('r') + " }"), Names({"robot-a", "robot-b"}));
  EXPECT_EQ(robots("condition: 2 related_chassis_map_id " + Text('x')), Names({"robot-c"}));
  EXPECT_EQ(robots("condition: 3 related_controller_id " + Text('z')), Names({"robot-b", "robot-c"}));
  // Accepted by the hook but bound as empty bytes, which no stored controller id equals: no rows,
  // and no error.
  EXPECT_EQ(robots("condition: 3 related_controller_id {}"), Names());

  // Transfer kinds are stored as their numbers, undeclared ones too.
  absl::StatusOr<std::vector<Record>> rows =
      db_->Select(UpDownSyncTaskInfoORM::Describe(), Query("up_down_sync_task_infos").Where("trans_type IN (2, 7)"));
  ASSERT_TRUE(rows.ok()) << rows.status();
  // Task b is missing, as its kind was never set; a has 2 and c has 7.
  ASSERT_EQ(rows->size(), 2u);
  // Turns the row back into a message, so the number is checked on the way out of the database as
  // well as in the query.
  for (const Record& row : *rows) {
    updown_trans_task::UpDownSyncTaskInfo back;
    ASSERT_TRUE(FieldsToMessage(row, back).ok());
    // The order of the rows is not fixed by the query, so the robot name decides which number to
    // expect.
    EXPECT_EQ(back.trans_type(), back.robot_id() == "robot-a" ? 2 : 7) << back.robot_id();
  }
}

}  // namespace
}  // namespace qv::orm

// List hooks: each filter as its exact conditions and arguments, and a
// representative set run against seeded rows of the real database.
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "list_hook_cases.h"
#include "orm/conditions.h"
#include "orm/operate_daily_report_records.h"
#include "orm/operate_diagnostic_records.h"
#include "orm/operate_sub_task_records.h"
#include "orm/operate_task_records.h"
#include "orm/operate_task_report_records.h"
#include "orm/operate_task_schedule_records.h"

namespace qv::orm {
namespace {

// Checks the list hooks at two levels. The first test needs no database: On parses a request and
// calls the hook on an empty query, and ExpectHookCases compares the resulting conditions, their
// arguments and their order. The other tests use the fixture to seed a table, run the hook's query
// on it and compare the rows that come back, which shows how the database reads those conditions.
// In each of them Seed has to run before the first selection, since it creates the table.
TEST(ListHooks, FiltersGiveTheirConditions) {
  // These are the values that the request texts below must turn into. They lie 86'400 seconds
  // apart, and the half second in t2 would reveal lost nanos.
  const DateTime t1{1'700'000'000, 0};
  const DateTime t2{1'700'086'400, 500'000'000};
  // Written as a message value with its own braces, to be appended straight after a field name;
  // text format needs no colon there.
  const std::string times = "{ seconds: 1700000000 } ";
  const std::string later = "{ seconds: 1700086400 nanos: 500000000 } ";
  // Expected conditions stand in the order the hook adds them, whatever the order of fields in the
  // request. Most UUIDs and numbers are written into the SQL and leave the arguments empty, while
  // texts, times and id lists are bound to placeholders. A missing filter and an empty one are
  // separate cases: for tasks the first adds nothing and the second adds schedule_type = 0. In a
  // name search the outer percent signs are the wildcards and the user's own are escaped with an
  // exclamation mark, so a_b% becomes %a!_b!%%.
  const HookCase cases[] = {
      {"task: no filter", On(&BeforeListTask, ""), {}},
      {"task: empty filter selects immediate tasks", On(&BeforeListTask, "filter {}"), {{"schedule_type = 0", {}}}},
      {"task: the service's first list, in the filter table's order",
       On(&BeforeListTask, "filter { RobotId " + Text('r') + " NextVersion " + Text('\0') + " ScheduleType: 1 }"),
       {{"next_version = " + Literal('\0'), {}}, {"robot_id = " + Literal('r'), {}}, {"schedule_type = 1", {}}}},
      {"task: every field",
       On(&BeforeListTask, "filter { CustomerId " + Text('c') +
                               " ScheduleType: ScheduleTypeUnknow Name: \"a_b%\" "
                               "IsDisabled: Disabled }"),
       {{"customer_id = " + Literal('c'), {}},
        {"name LIKE ? ESCAPE '!'", {std::string("%a!_b!%%")}},
        {"is_disabled = 1", {}}}},
      {"relation: task id, then live relations",
       On(&BeforeListSubTaskRelation, "filter { task_id " + Text('t') + " }"),
       {{"task_id = " + Literal('t'), {}}, {"deleted_at IS NULL", {}}}},
      {"relation: both ids, deleted ones",
       On(&BeforeListSubTaskRelation,
          "filter { sub_task_id " + Text('s') + " task_id " + Text('t') + " IsDeleted: true }"),
       {{"task_id = " + Literal('t'), {}}, {"sub_task_id = " + Literal('s'), {}}, {"NOT (deleted_at IS NULL)", {}}}},
      {"sub-task: present empty ids", On(&BeforeListSubTask, "filter { ids {} }"), {{"id in (?)", {Ids({})}}}},
      {"sub-task: ids, zone, version; type unread",
       On(&BeforeListSubTask, "filter { ids { uuids " + Text('a') + " uuids {} } type: 1 ZoneID " + Text('z') +
                                  " NextVersion " + Text('v') + " }"),
       {{"id in (?)", {std::vector<Bytes>{Bytes{Raw('a')}, Bytes{""}}}},
        {"zone_id = " + Literal('z'), {}},
        {"next_version = " + Literal('v'), {}}}},
      {"schedule: empty filter binds type 0",
       On(&BeforeListTaskSchedule, "filter {}"),
       {{"schedule_type = ?", {std::int64_t{0}}}}},
      {"schedule: every field",
       On(&BeforeListTaskSchedule, "filter { TaskId " + Text('t') + " RobotId " + Text('r') + " NextVersion " +
                                       Text('v') + " CustomerId " + Text('c') + " ScheduleType: 1 }"),
       {{"task_id = " + Literal('t'), {}},
        {"next_version = " + Literal('v'), {}},
        {"robot_id = " + Literal('r'), {}},
        {"customer_id = " + Literal('c'), {}},
        {"schedule_type = ?", {std::int64_t{1}}}}},
      {"task report: one time bound and empty device ids add nothing",
       On(&BeforeListTaskReport, "filter { start_time " + times + " device_ids {} }"),
       {}},
      {"task report: every field",
       On(&BeforeListTaskReport, "filter { customer_id " + Text('c') + " task_schedule_id " + Text('s') +
                                     " start_time " + times + " finish_time " + later + " device_id " + Text('d') +
                                     " device_ids { uuids " + Text('x') + " uuids " + Text('y') + " } }"),
       {{"customer_id = " + Literal('c'), {}},
        {"task_schedule_id = " + Literal('s'), {}},
        {"start_time > ? AND start_time < ?", {t1, t2}},
        {"device_id = " + Literal('d'), {}},
        {"device_id IN ?", {Ids({'x', 'y'})}}}},
      {"sub-task report",
       On(&BeforeListSubTaskReport, "filter { task_report_id " + Text('r') + " sub_task_id " + Text('s') + " }"),
       {{"task_report_id = " + Literal('r'), {}}, {"sub_task_id = " + Literal('s'), {}}}},
      {"trace: timestamp unread",
       On(&BeforeListSubTaskTrace, "filter { sub_task_report_id " + Text('r') + " timestamp " + times + "}"),
       {{"sub_task_report_id = " + Literal('r'), {}}}},
      {"daily report",
       On(&BeforeListDailyReport,
          "filter { customer_id " + Text('c') + " start_time " + times + " finish_time " + later + " }"),
       {{"customer_id = " + Literal('c'), {}}, {"start_time > ? AND start_time < ?", {t1, t2}}}},
      {"robot daily report: report id first",
       On(&BeforeListRobotDailyReport, "filter { robot_id " + Text('r') + " daily_report_id " + Text('d') + " }"),
       {{"daily_report_id = " + Literal('d'), {}}, {"robot_id = " + Literal('r'), {}}}},
      {"diagnostic: empty filter; level and model 0 are values",
       On(&BeforeListDiagEventInfo, "filter {}"),
       {{"failure_type = 0", {}}, {"level = 0", {}}, {"model = 0", {}}}},
      {"diagnostic: 100 is any level and any model",
       On(&BeforeListDiagEventInfo, "filter { failure_level: 100 failure_model: 100 failure_type: CURRENT }"),
       {{"failure_type = 1", {}}}},
      {"diagnostic: every field",
       On(&BeforeListDiagEventInfo, "filter { last_diag_event_time " + times + " failure_type: CURRENT device_id " +
                                        Text('d') + " query_start_time " + times + " query_end_time " + later +
                                        " event_id: 42 failure_level: 2 failure_model: 3 device_ids { uuids " +
                                        Text('x') + " } search: \"lift_a\" CustomerId " + Text('c') +
                                        " status: RECOVER_STATUS }"),
       {{"device_id IN ?", {Ids({'x'})}},
        {"device_id = " + Literal('d'), {}},
        {"failure_type = 1", {}},
        {"customer_id = " + Literal('c'), {}},
        {"create_time >= ?", {t1}},
        {"occur_time > ? AND occur_time < ?", {t1, t2}},
        {"event_id = 42", {}},
        {"level = 2", {}},
        {"model = 3", {}},
        {"device_name LIKE ? ESCAPE '!' OR event_desc LIKE ? ESCAPE '!' OR CAST(event_id AS CHAR) LIKE ? ESCAPE '!'",
         {std::string("%lift!_a%"), std::string("%lift!_a%"), std::string("%lift!_a%")}},
        {"status = 2", {}}}},
      {"diagnostic: event id 0 adds nothing, a search of 32 hexadecimal digits is a device",
       On(&BeforeListDiagEventInfo,
          "filter { failure_level: 100 failure_model: 100 search: \"0123456789abcdef0123456789abcdef\" }"),
       {{"failure_type = 0", {}}, {"device_id = 0x0123456789ABCDEF0123456789ABCDEF", {}}}},
      {"diagnostic: the braced and URN forms are devices too",
       On(&BeforeListDiagEventInfo,
          "filter { failure_level: 100 failure_model: 100 search: \"urn:uuid:01234567-89AB-CDEF-0123-456789ABCDEF\" }"),
       {{"failure_type = 0", {}}, {"device_id = 0x0123456789ABCDEF0123456789ABCDEF", {}}}},
      {"last event time: limit unread",
       On(&BeforeListLastDiagEventTime, "filter { device_id " + Text('d') + " failure_type: CURRENT limit: 5 }"),
       {{"device_id = " + Literal('d'), {}}, {"type = 1", {}}}},
      {"last event time: no filter", On(&BeforeListLastDiagEventTime, ""), {}},
  };
  // An unexpected error from a hook ends the run at that case, as the helper asserts there; a mere
  // difference in conditions is reported and the later cases still run.
  ExpectHookCases(cases);
}

// The id is the given character repeated 16 times, so Text() of the same character in a request
// refers to this row. The description is the label the test reads back.
manage_task_map::SubTask SubTaskNamed(char id, const std::string& desc) {
  manage_task_map::SubTask sub_task;
  sub_task.mutable_id()->set_uuid(Raw(id));
  sub_task.set_desc(desc);
  return sub_task;
}

TEST_F(ListHooksOnDatabase, IdLists) {
  Seed<SubTaskORM>({SubTaskNamed('a', "A"), SubTaskNamed('b', "B"), SubTaskNamed('c', "C")});
  EXPECT_EQ((Selected<SubTaskORM>(&BeforeListSubTask, "filter { ids { uuids " + Text('b') + " } }", "Desc")),
            Names({"B"}));
  // All three ids travel as one list argument to a single placeholder, so three rows can come back
  // only if the list is expanded in the query.
  EXPECT_EQ((Selected<SubTaskORM>(
                &BeforeListSubTask,
                "filter { ids { uuids " + Text('a') + " uuids " + Text('b') + " uuids " + Text('c') + " } }", "Desc")),
            Names({"A", "B", "C"}));
  // A list that is present but empty still adds its condition, so it selects no rows instead of
  // lifting the restriction.
  EXPECT_EQ((Selected<SubTaskORM>(&BeforeListSubTask, "filter { ids {} }", "Desc")), Names());
  // The list now has one element, an id of zero bytes. It equals none of the 16-byte keys.
  EXPECT_EQ((Selected<SubTaskORM>(&BeforeListSubTask, "filter { ids { uuids {} } }", "Desc")), Names());
  // Without a filter there is no condition on the id, so the whole table comes back, unlike with
  // the empty list above.
  EXPECT_EQ((Selected<SubTaskORM>(&BeforeListSubTask, "", "Desc")), Names({"A", "B", "C"}));
}

TEST_F(ListHooksOnDatabase, UuidLiteralsAndNameSearch) {
  // An empty customer leaves the field unset instead of setting an id without bytes; the queries
  // below tell these two apart. Every task gets the normal schedule type, which a filter with an
  // unset type does not select.
  auto task = [](const std::string& name, const std::string& customer) {
    manage_task_map::Task t;
    t.set_name(name);
    if (!customer.empty()) t.mutable_customerid()->set_uuid(customer);
    t.set_scheduletype(manage_task_map::ScheduleTypeNormal);
    return t;
  };
  // The names are chosen to expose unescaped wildcards: as raw patterns, a_b would also match axb,
  // and a lone percent sign would match all four names.
  Seed<TaskORM>({task("axb", ""), task("a_b", Raw('c')), task("100%", ""), task("1000", Raw('c'))});
  // This value makes the hook leave out its schedule type condition. Without it each filter below
  // would also demand type 0 and find none of these tasks.
  const std::string any_type = "ScheduleType: ScheduleTypeUnknow ";
  // An absent customer is stored as the nil UUID; an id without bytes is 0x00,
  // which matches nothing.
  EXPECT_EQ((Selected<TaskORM>(&BeforeListTask, "filter { " + any_type + "CustomerId " + Text('\0') + " }", "Name")),
            Names({"axb", "100%"}));
  EXPECT_EQ((Selected<TaskORM>(&BeforeListTask, "filter { " + any_type + "CustomerId {} }", "Name")), Names());
  EXPECT_EQ((Selected<TaskORM>(&BeforeListTask, "filter { " + any_type + "CustomerId " + Text('c') + " }", "Name")),
            Names({"a_b", "1000"}));
  // Wildcards in the search text match only themselves.
  EXPECT_EQ((Selected<TaskORM>(&BeforeListTask, "filter { " + any_type + "Name: \"a_b\" }", "Name")), Names({"a_b"}));
  // The bound pattern is %!%%, a literal percent sign anywhere in the name, which only 100%
  // contains.
  EXPECT_EQ((Selected<TaskORM>(&BeforeListTask, "filter { " + any_type + "Name: \"%\" }", "Name")), Names({"100%"}));
  // The search matches inside a name, not just at its start.
  EXPECT_EQ((Selected<TaskORM>(&BeforeListTask, "filter { " + any_type + "Name: \"x\" }", "Name")), Names({"axb"}));
  // An unset schedule type selects immediate tasks, and these are not.
  EXPECT_EQ((Selected<TaskORM>(&BeforeListTask, "filter {}", "Name")), Names());
}

TEST_F(ListHooksOnDatabase, SoftDeleteBothWays) {
  // Only the presence of the deletion time matters, because the hook's condition tests the column
  // for null and never looks at the time itself.
  auto relation = [](char task, int order, bool deleted) {
    manage_task_map::SubTaskRelation r;
    r.mutable_task_id()->set_uuid(Raw(task));
    r.set_order(order);
    if (deleted) r.mutable_deletedat()->set_seconds(1'700'000'000);
    return r;
  };
  // The live relation of a second task shows whether the task id and the deletion state are
  // applied independently of each other.
  Seed<SubTaskRelationORM>({relation('t', 1, false), relation('t', 2, true), relation('u', 3, false)});
  // Reads the rows itself because Selected collects only texts and UUIDs, whereas the order is an
  // int32.
  auto selected_orders = [&](const std::string& text) {
    manage_task_map::ListSubTaskRelationReq request;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &request));
    absl::StatusOr<Query> query = BeforeListSubTaskRelation(Ctx(), request, Query("sub_task_relations"));
    absl::StatusOr<std::vector<Record>> rows = db_->Select(SubTaskRelationORM::Describe(), *query);
    EXPECT_TRUE(rows.ok()) << rows.status();
    // A multiset ignores the sequence of the rows, which the test does not fix, yet still notices
    // a row that is returned twice.
    std::multiset<int> found;
    for (const Record& row : *rows) found.insert(*row.Get<std::int32_t>("Order"));
    return found;
  };
  EXPECT_EQ(selected_orders("filter { task_id " + Text('t') + " }"), std::multiset<int>({1}));
  // Setting IsDeleted swaps live relations for deleted ones; it does not add the deleted ones to
  // the live ones.
  EXPECT_EQ(selected_orders("filter { task_id " + Text('t') + " IsDeleted: true }"), std::multiset<int>({2}));
  // An empty filter still hides deleted relations, since an unset IsDeleted reads as false.
  // Relation 3 appears because no task is named.
  EXPECT_EQ(selected_orders("filter {}"), std::multiset<int>({1, 3}));
  // With no filter at all the deletion condition is absent too, so the deleted relation 2 is
  // included.
  EXPECT_EQ(selected_orders(""), std::multiset<int>({1, 2, 3}));
}

TEST_F(ListHooksOnDatabase, StrictTimeWindowOnTheStartTime) {
  // Splits milliseconds into the two parts of a timestamp: 1'700'000'000'001 becomes 1'700'000'000
  // seconds and 1'000'000 nanos. The finish time keeps whole seconds only, which is enough because
  // the window never looks at it. The device id repeats the first letter of the message, so the
  // reports at the start and at the end share device a.
  auto report = [](const std::string& message, std::int64_t start_ms, std::int64_t finish_ms) {
    manage_task_map::TaskReport r;
    r.set_fail_message(message);
    r.mutable_start_time()->set_seconds(start_ms / 1000);
    r.mutable_start_time()->set_nanos(static_cast<int>(start_ms % 1000) * 1'000'000);
    r.mutable_finish_time()->set_seconds(finish_ms / 1000);
    r.mutable_device_id()->set_uuid(Raw(message[0]));
    return r;
  };
  // The same instant as the window's start_time, in milliseconds. The window's end is t + 2000.
  const std::int64_t t = 1'700'000'000'000;
  // Both bounds are exclusive, so reports starting at t and at t + 2000 stay out while t + 1 is
  // in. The report inside finishes 999'000 seconds after t, long past the window, which shows that
  // finish_time limits when a report starts and not when it finishes.
  Seed<TaskReportORM>({report("at start", t, t + 5), report("inside", t + 1, t + 999'000'000),
                       report("at end", t + 2000, t + 2000), report("before", t - 1, t + 1)});
  const std::string window = "start_time { seconds: 1700000000 } finish_time { seconds: 1700000002 }";
  EXPECT_EQ((Selected<TaskReportORM>(&BeforeListTaskReport, "filter { " + window + " }", "FailMessage")),
            Names({"inside"}));
  // Without times only the device list applies. It takes both reports of device a and the one of
  // device b, and leaves out the report inside, whose device is i.
  EXPECT_EQ((Selected<TaskReportORM>(&BeforeListTaskReport,
                                     "filter { device_ids { uuids " + Text('a') + " uuids " + Text('b') + " } }",
                                     "FailMessage")),
            Names({"at start", "at end", "before"}));
}

TEST_F(ListHooksOnDatabase, SearchStaysBesideTheFailureType) {
  // All events share the number 7, so a search for it can match without help from the name or
  // description. Level and model stay at 0.
  auto event = [](manage_task_map::FailureType type, const std::string& name, const std::string& desc) {
    manage_task_map::DiagEventInfo e;
    e.set_failure_type(type);
    e.set_device_name(name);
    e.set_event_desc(desc);
    e.set_event_id(7);
    return e;
  };
  // The second row guards the grouping of the search. AND binds tighter than OR, so without
  // brackets around the three LIKE terms a description containing lift_a would be enough to let
  // this CURRENT event into a HISTORY list. The third row would match only if the underscore acted
  // as a wildcard.
  Seed<DiagEventInfoORM>({event(manage_task_map::HISTORY, "lift_a", "kept"),
                          event(manage_task_map::CURRENT, "other", "lift_a in the current list"),
                          event(manage_task_map::HISTORY, "liftxa", "no underscore")});
  // The value 100 turns off the level and model conditions, which would otherwise compare with 0
  // when the fields are unset.
  const std::string any = "failure_level: 100 failure_model: 100 ";
  // The failure type is left unset here, which the hook reads as HISTORY and not as any type.
  EXPECT_EQ(
      (Selected<DiagEventInfoORM>(&BeforeListDiagEventInfo, "filter { " + any + "search: \"lift_a\" }", "EventDesc")),
      Names({"kept"}));
  // This match comes through the description, as the device is named other. Both HISTORY rows have
  // lift in their device names and are kept out by the failure type alone.
  EXPECT_EQ((Selected<DiagEventInfoORM>(&BeforeListDiagEventInfo,
                                        "filter { " + any + "failure_type: CURRENT search: \"lift\" }", "EventDesc")),
            Names({"lift_a in the current list"}));
  // The event number is searched as text.
  EXPECT_EQ((Selected<DiagEventInfoORM>(&BeforeListDiagEventInfo, "filter { " + any + "search: \"7\" }", "EventDesc")),
            Names({"kept", "no underscore"}));
}

}  // namespace
}  // namespace qv::orm

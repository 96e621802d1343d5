// Configuration files, groups and their relations: list hooks as exact
// conditions and on seeded rows, the relations' conversion order, and file
// contents kept out of error texts.
#include "orm/operate_config_file_records.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "list_hook_cases.h"

namespace qv::orm {
namespace {

// Four hooks share this table. The file and group hooks add no deletion condition, so their empty
// filter equals no filter; both relation hooks add one as soon as a filter is present.
TEST(ConfigListHooks, FiltersGiveTheirConditions) {
  // The pattern for the searched text 50%_off! below. The escape character is the exclamation
  // mark, so each of %, _ and ! gets one in front, giving 50!%!_off!!, and the outer percent signs
  // make it a substring match.
  const std::string found = "%50!%!_off!!%";
  // In the full file case NextVersion is given before CustomerId, yet the customer condition comes
  // first: the hook sets the order. The search is one condition with three placeholders, so the
  // same pattern is bound three times. In the literal case the octal bytes 001 and 253 become
  // 01AB; dropping the leading zero would change the value compared. The robot relation case with
  // empty ids keeps its IN condition next to the others, so the list still matches nothing.
  const HookCase cases[] = {
      {"file: no filter", On(&BeforeListConfig, ""), {}},
      {"file: empty filter", On(&BeforeListConfig, "filter {}"), {}},
      {"file: present empty ids match nothing", On(&BeforeListConfig, "filter { ids {} }"), {{"id IN ?", {Ids({})}}}},
      {"file: every field, the searched text escaped",
       On(&BeforeListConfig, "filter { ids { uuids " + Text('a') + " uuids {} } NextVersion " + Text('v') +
                                 " CustomerId " + Text('c') +
                                 " ServiceName: \"api\" RealConfigName: \"db.yaml\" FuzzySearch: \"50%_off!\" }"),
       {{"id IN ?", {std::vector<Bytes>{Bytes{Raw('a')}, Bytes{""}}}},
        {"customer_id = " + Literal('c'), {}},
        {"next_version = " + Literal('v'), {}},
        {"file_name LIKE ? ESCAPE '!' OR description LIKE ? ESCAPE '!' OR real_config_name LIKE ? ESCAPE '!'",
         {found, found, found}},
        {"service_name = ?", {std::string("api")}},
        {"real_config_name = ?", {std::string("db.yaml")}}}},
      {"file: literals keep leading zeros, an id without bytes is 0x00",
       On(&BeforeListConfig,
          "filter { CustomerId { uuid: \"\\001\\253\\000\\000\\000\\000\\000\\000\\000\\000\\000"
          "\\000\\000\\000\\000\\000\" } NextVersion {} }"),
       {{"customer_id = 0x01AB0000000000000000000000000000", {}}, {"next_version = 0x00", {}}}},
      {"group: no filter", On(&BeforeListConfigGroup, ""), {}},
      {"group: every field, the search on the group name only",
       On(&BeforeListConfigGroup,
          "filter { ids { uuids " + Text('g') + " } CustomerId " + Text('c') + " FuzzySearch: \"n_1\" }"),
       {{"id IN ?", {Ids({'g'})}},
        {"customer_id = " + Literal('c'), {}},
        {"group_name LIKE ? ESCAPE '!'", {std::string("%n!_1%")}}}},
      {"group relation: no filter lists removed ones too", On(&BeforeListGroupConfigRelation, ""), {}},
      {"group relation: empty filter", On(&BeforeListGroupConfigRelation, "filter {}"), {{"deleted_at IS NULL", {}}}},
      {"group relation: every field",
       On(&BeforeListGroupConfigRelation,
          "filter { ids { uuids " + Text('a') + " } ConfigId " + Text('f') + " GroupId " + Text('g') + " }"),
       {{"id IN ?", {Ids({'a'})}},
        {"config_id = " + Literal('f'), {}},
        {"group_id = " + Literal('g'), {}},
        {"deleted_at IS NULL", {}}}},
      {"robot relation: no filter", On(&BeforeListRobotGroupRelation, ""), {}},
      {"robot relation: ids narrow the list",
       On(&BeforeListRobotGroupRelation, "filter { ids { uuids " + Text('a') + " uuids " + Text('b') + " } }"),
       {{"id IN ?", {Ids({'a', 'b'})}}, {"deleted_at IS NULL", {}}}},
      {"robot relation: every field",
       On(&BeforeListRobotGroupRelation, "filter { ids {} RobotId " + Text('r') + " GroupId " + Text('g') + " }"),
       {{"id IN ?", {Ids({})}},
        {"robot_id = " + Literal('r'), {}},
        {"group_id = " + Literal('g'), {}},
        {"deleted_at IS NULL", {}}}},
  };
  ExpectHookCases(cases);
}

// Builds a file with no next version, which is stored as the nil UUID. The content is the same for
// all files and is not among the searched columns, so it has no influence on the results.
manage_task_map::OperateConfigFile File(char id, char customer, const std::string& name, const std::string& description,
                                        const std::string& real_name, const std::string& service) {
  manage_task_map::OperateConfigFile file;
  file.mutable_id()->set_uuid(Raw(id));
  file.mutable_customerid()->set_uuid(Raw(customer));
  file.set_filename(name);
  file.set_description(description);
  file.set_realconfigname(real_name);
  file.set_servicename(service);
  file.set_filecontent("password: hunter2");
  return file;
}

TEST_F(ListHooksOnDatabase, ConfigFiles) {
  // The one row with a next version, and the one with a percent sign in a searched column.
  manage_task_map::OperateConfigFile next = File('d', '1', "plain", "100% ready", "r.yaml", "api");
  next.mutable_nextversion()->set_uuid(Raw('n'));
  // The rows are chosen to catch wrong matches. Row b belongs to the other customer and has
  // db_prod in its description, not its name. Row c is named dbxprod, which db_prod would match if
  // the underscore still acted as a wildcard.
  Seed<OperateConfigFileORM>({File('a', '1', "db_prod", "main database", "db.yaml", "api"),
                              File('b', '2', "other", "a db_prod copy", "x.yaml", "api"),
                              File('c', '1', "dbxprod", "", "db.yaml", "web"), next});
  const std::string customer = "CustomerId " + Text('1');
  // The first search checks that the OR condition is grouped before it is joined with the
  // customer: ungrouped, the description branch would stand alone and let b in, giving ab. An
  // unescaped percent sign would select all four rows instead of d. Searching for db.yaml finds a
  // and c through the real configuration name, while RealConfigName compares the whole value, so
  // db finds nothing. The nil next version finds the three files stored without one.
  const SelectCase cases[] = {
      {"no filter: every row", "", "abcd"},
      {"search within the customer: another customer's match stays out",
       "filter { " + customer + " FuzzySearch: \"db_prod\" }", "a"},
      {"search across customers", "filter { FuzzySearch: \"db_prod\" }", "ab"},
      {"a percent sign matches only itself", "filter { FuzzySearch: \"%\" }", "d"},
      {"the real configuration name is searched", "filter { " + customer + " FuzzySearch: \"db.yaml\" }", "ac"},
      {"service name", "filter { ServiceName: \"api\" }", "abd"},
      {"service and real configuration name", "filter { ServiceName: \"web\" RealConfigName: \"db.yaml\" }", "c"},
      {"the real configuration name is matched whole", "filter { RealConfigName: \"db\" }", ""},
      {"the nil next version: files stored without one", "filter { NextVersion " + Text('\0') + " }", "abc"},
      {"next version", "filter { NextVersion " + Text('n') + " }", "d"},
      {"ids", "filter { ids { uuids " + Text('a') + " uuids " + Text('d') + " } }", "ad"},
      {"present empty ids", "filter { ids {} }", ""},
  };
  ExpectSelectedIds<OperateConfigFileORM>(&BeforeListConfig, cases);
}

TEST_F(ListHooksOnDatabase, ConfigGroups) {
  auto group = [](char id, char customer, const std::string& name) {
    manage_task_map::ConfigGroup g;
    g.mutable_id()->set_uuid(Raw(id));
    g.mutable_customerid()->set_uuid(Raw(customer));
    g.set_groupname(name);
    return g;
  };
  // Rows a and b differ in one character, an underscore against an x, so that a search with an
  // underscore can tell whether it was escaped.
  Seed<ConfigGroupORM>({group('a', '1', "north_1"), group('b', '1', "northx1"), group('c', '2', "south")});
  // Unescaped, h_1 would also match the hx1 in northx1 and give ab.
  EXPECT_EQ(SelectedIds<ConfigGroupORM>(&BeforeListConfigGroup, "filter { FuzzySearch: \"h_1\" }"), "a");
  // Both groups matching north belong to customer 1 and the group of customer 2 is named south, so
  // the joined conditions leave nothing.
  EXPECT_EQ(SelectedIds<ConfigGroupORM>(&BeforeListConfigGroup,
                                        "filter { FuzzySearch: \"north\" CustomerId " + Text('2') + " }"),
            "");
  EXPECT_EQ(SelectedIds<ConfigGroupORM>(&BeforeListConfigGroup, "filter { CustomerId " + Text('1') + " }"), "ab");
  EXPECT_EQ(SelectedIds<ConfigGroupORM>(&BeforeListConfigGroup, "filter { ids { uuids " + Text('c') + " } }"), "c");
}

TEST_F(ListHooksOnDatabase, ConfigRelationsLeaveOutRemovedOnes) {
  // Rows a and c live, b removed; a and b share config/robot x, all group g
  // but c (group h).
  auto group_relation = [](char id, char config, char group, bool removed) {
    manage_task_map::GroupConfigRelation r;
    r.mutable_id()->set_uuid(Raw(id));
    r.mutable_config_id()->set_uuid(Raw(config));
    r.mutable_group_id()->set_uuid(Raw(group));
    if (removed) r.mutable_deletedat()->set_seconds(1'700'000'000);
    return r;
  };
  // Mirrors the lambda above with a robot in place of the configuration, so that both tables can
  // hold the same letters.
  auto robot_relation = [](char id, char robot, char group, bool removed) {
    manage_task_map::RobotGroupRelation r;
    r.mutable_id()->set_uuid(Raw(id));
    r.mutable_robot_id()->set_uuid(Raw(robot));
    r.mutable_group_id()->set_uuid(Raw(group));
    if (removed) r.mutable_deletedat()->set_seconds(1'700'000'000);
    return r;
  };
  Seed<GroupConfigRelationORM>({group_relation('a', 'x', 'g', false), group_relation('b', 'x', 'g', true),
                                group_relation('c', 'y', 'h', false)});
  Seed<RobotGroupRelationORM>({robot_relation('a', 'x', 'g', false), robot_relation('b', 'x', 'g', true),
                               robot_relation('c', 'y', 'h', false)});
  // Shared by both relation hooks: their filters both have GroupId and ids, and the seeded rows
  // agree in ids, groups and removal. Changing one seed list without the other breaks the
  // expectations for one of them. Group g holds a and b, and b drops out as removed.
  const SelectCase cases[] = {
      {"no filter: removed ones too", "", "abc"},
      {"empty filter", "filter {}", "ac"},
      {"group", "filter { GroupId " + Text('g') + " }", "a"},
      {"ids: a removed one stays out", "filter { ids { uuids " + Text('b') + " uuids " + Text('c') + " } }", "c"},
      {"present empty ids", "filter { ids {} }", ""},
  };
  ExpectSelectedIds<GroupConfigRelationORM>(&BeforeListGroupConfigRelation, cases);
  ExpectSelectedIds<RobotGroupRelationORM>(&BeforeListRobotGroupRelation, cases);
  // The filters on ConfigId and RobotId exist for one hook each and so stay outside the shared
  // cases. Rows a and b both have configuration x; b is removed, leaving a.
  EXPECT_EQ(
      SelectedIds<GroupConfigRelationORM>(&BeforeListGroupConfigRelation, "filter { ConfigId " + Text('x') + " }"),
      "a");
  EXPECT_EQ(SelectedIds<RobotGroupRelationORM>(&BeforeListRobotGroupRelation, "filter { RobotId " + Text('y') + " }"),
            "c");
}

// Callers that get an error can't take a filled Id for granted here: unlike the records that
// convert Id first, these relations may return the other ids and the time with a nil Id.
TEST(ConfigRecords, RelationsConvertTheirOwnIdLast) {
  // The relation's own id is field 4: a bad one fails after the other
  // fields are in the record.
  manage_task_map::GroupConfigRelation relation;
  relation.mutable_config_id()->set_uuid(Raw('f'));
  relation.mutable_group_id()->set_uuid(Raw('g'));
  relation.mutable_deletedat()->set_seconds(5);
  relation.mutable_id()->set_uuid(std::string(15, 'i'));
  auto [record, status] = ToORM<GroupConfigRelationORM>(Ctx(), relation);
  EXPECT_EQ(status.message(), "invalid UUID (got 15 bytes)");
  EXPECT_EQ(record.Get<support::UUID>("ConfigId")->Bytes(), Raw('f'));
  EXPECT_EQ(record.Get<support::UUID>("GroupId")->Bytes(), Raw('g'));
  EXPECT_EQ(*record.Find("DeletedAt"), Cell(DateTime{5, 0}));
  // The failed conversion leaves the field at nil rather than holding the 15 bytes.
  EXPECT_TRUE(record.Get<support::UUID>("Id")->IsNil());

  // The second relation type goes through the full way there and back, with group_id and the
  // deletion time left out.
  manage_task_map::RobotGroupRelation robot;
  robot.mutable_robot_id()->set_uuid(Raw('r'));
  robot.mutable_id()->set_uuid(Raw('i'));
  auto [robot_record, robot_status] = ToORM<RobotGroupRelationORM>(Ctx(), robot);
  ASSERT_TRUE(robot_status.ok()) << robot_status;
  auto [back, back_status] = ToPB(Ctx(), robot_record);
  ASSERT_TRUE(back_status.ok()) << back_status;
  EXPECT_EQ(back.id().uuid(), Raw('i'));
  EXPECT_EQ(back.robot_id().uuid(), Raw('r'));
  // The two absent fields return differently: a UUID column has no absent state here and yields
  // nil, while the time remains absent.
  EXPECT_TRUE(back.has_group_id()) << "the nil UUID comes back present";
  EXPECT_FALSE(back.has_deletedat());
}

// Conversion errors may end up in logs, so their text must not carry field values. The five-byte
// customer id forces an error after the content has been converted.
TEST(ConfigRecords, FileContentStaysOutOfErrors) {
  const std::string secret = "password: s3cr3t-credential";
  manage_task_map::OperateConfigFile file;
  file.set_filecontent(secret);
  file.mutable_customerid()->set_uuid("short");
  auto [record, status] = ToORM<OperateConfigFileORM>(Ctx(), file);
  ASSERT_FALSE(status.ok());
  // Shows that the content was already in the record when the error arose; without this the next
  // check could pass merely because the content was never touched. It also means that the record
  // returned with an error does hold the content.
  EXPECT_EQ(*record.Get<std::string>("FileContent"), secret) << "converted before the failing field";
  // Looks for a fragment rather than the whole content, so a shortened quotation containing it
  // would be caught too.
  EXPECT_THAT(status.ToString(), ::testing::Not(::testing::HasSubstr("s3cr3t")));
}

}  // namespace
}  // namespace qv::orm

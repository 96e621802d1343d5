// The zone records: their list hooks, and conversions that stop at the first
// failing field in field-number order.
#include "orm/operate_zone_records.h"

#include <string>

#include <gmock/gmock.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "list_hook_cases.h"

namespace qv::orm {
namespace {

// Judges the zone list hooks first by the conditions they build from a text-form filter, then by
// the rows those conditions select. ZoneData and ZoneInfo build the seeded messages, whose shared
// values make a hook that loses a condition select too many ids. The last test leaves the hooks
// and breaks one field in each conversion direction. It then inspects the partly filled result
// that comes back beside the error.
TEST(ZoneListHooks, FiltersGiveTheirConditions) {
  // The zone-data case with every field writes NextVersion first, yet customer_id is expected
  // first, so the order does not come from the filter text. Single ids become literals in the SQL,
  // while an id list stays one bound argument. An entry without bytes keeps its place in that
  // list: three uuids give three values.
  const HookCase cases[] = {
      {"zone data: no filter", On(&BeforeListZoneData, ""), {}},
      {"zone data: empty filter", On(&BeforeListZoneData, "filter {}"), {}},
      {"zone data: every field, in the hook's order",
       On(&BeforeListZoneData, "filter { NextVersion " + Text('v') + " CustomerId " + Text('c') + " ids { uuids " +
                                   Text('a') + " uuids {} uuids " + Text('b') + " } ZoneNativeId " + Text('n') + " }"),
       {{"customer_id = " + Literal('c'), {}},
        {"next_version = " + Literal('v'), {}},
        {"zone_native_id = " + Literal('n'), {}},
        {"id IN ?", {std::vector<Bytes>{Bytes{Raw('a')}, Bytes{""}, Bytes{Raw('b')}}}}}},
      {"zone data: present empty ids add nothing", On(&BeforeListZoneData, "filter { ids {} }"), {}},
      {"zone data: an id without bytes is the literal 0x00",
       On(&BeforeListZoneData, "filter { CustomerId {} }"),
       {{"customer_id = 0x00", {}}}},
      {"zone info: no filter, no soft-delete clause", On(&BeforeListZoneInfo, ""), {}},
      {"zone info: empty filter lists live zones", On(&BeforeListZoneInfo, "filter {}"), {{"deleted_at IS NULL", {}}}},
      {"zone info: deleted ones by id",
       On(&BeforeListZoneInfo, "filter { IsDeleted: true ids { uuids " + Text('a') + " uuids " + Text('b') + " } }"),
       {{"NOT (deleted_at IS NULL)", {}}, {"id IN ?", {Ids({'a', 'b'})}}}},
      {"zone info: present empty ids add nothing",
       On(&BeforeListZoneInfo, "filter { ids {} }"),
       {{"deleted_at IS NULL", {}}}},
  };
  ExpectHookCases(cases);
}

// The arguments fill the columns that the database test filters on. The poi id is the same in each
// row, and NextVersion stays unset.
manage_task_map::ZoneData ZoneData(char id, char customer, char native) {
  manage_task_map::ZoneData zone;
  zone.mutable_id()->set_uuid(Raw(id));
  zone.mutable_customerid()->set_uuid(Raw(customer));
  zone.mutable_zonenativeid()->set_uuid(Raw(native));
  zone.mutable_poiids()->add_uuids()->set_uuid(Raw('p'));
  return zone;
}

// A live zone leaves DeletedAt absent, because the soft-delete clause tests for NULL. For a
// deleted zone the exact time does not matter.
manage_task_map::ZoneInfo ZoneInfo(char id, bool deleted) {
  manage_task_map::ZoneInfo zone;
  zone.mutable_id()->set_uuid(Raw(id));
  if (deleted) zone.mutable_deletedat()->set_seconds(1'700'000'000);
  return zone;
}

TEST_F(ListHooksOnDatabase, ZoneDataAndZoneInfo) {
  // Customer c matches a and b, and native id n matches a and d, so either condition alone selects
  // two rows.
  Seed<ZoneDataORM>({ZoneData('a', 'c', 'n'), ZoneData('b', 'c', 'm'), ZoneData('d', 'e', 'n')});
  auto zone_data = [&](const std::string& filter) { return Selected<ZoneDataORM>(&BeforeListZoneData, filter, "Id"); };
  // Customer c gives a and b, the id list gives a and d, and only a satisfies both.
  EXPECT_EQ(
      zone_data("filter { CustomerId " + Text('c') + " ids { uuids " + Text('a') + " uuids " + Text('d') + " } }"),
      Names({Raw('a')}));
  EXPECT_EQ(zone_data("filter { ZoneNativeId " + Text('n') + " }"), Names({Raw('a'), Raw('d')}));
  EXPECT_EQ(zone_data("filter { ids {} }"), Names({Raw('a'), Raw('b'), Raw('d')}));

  // Keys without a default: the rows bring their own.
  Seed<ZoneInfoORM>({ZoneInfo('a', false), ZoneInfo('b', true), ZoneInfo('c', false)});
  auto zone_info = [&](const std::string& filter) { return Selected<ZoneInfoORM>(&BeforeListZoneInfo, filter, "Id"); };
  // Without a filter message the deleted zone b is listed too; a present but empty filter, as in
  // the next check, hides it.
  EXPECT_EQ(zone_info(""), Names({Raw('a'), Raw('b'), Raw('c')}));
  EXPECT_EQ(zone_info("filter {}"), Names({Raw('a'), Raw('c')}));
  EXPECT_EQ(zone_info("filter { IsDeleted: true }"), Names({Raw('b')}));
  // Zone b is asked for by id but stays out, since an unset IsDeleted still adds the live-zones
  // clause.
  EXPECT_EQ(zone_info("filter { ids { uuids " + Text('a') + " uuids " + Text('b') + " } }"), Names({Raw('a')}));
}

TEST(ZoneConversions, StopAtTheFirstFailingFieldInFieldOrder) {
  // To the record: fields 1 to 15 are in, although most of their columns
  // sort after customer_id; the 15-byte customer id and the fields after it
  // are not.
  manage_task_map::ZoneInfo info;
  // Building stands last in this text but is still converted before the failure, so the order of
  // the text plays no part.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "Id { uuid: \"0123456789abcdef\" } Name: \"hall\" Floor: \"2\" Rotation: 0.5 CreatedAt { seconds: 1700000000 "
      "nanos: 5 } CustomerId { uuid: \"0123456789abcde\" } DeletedAt { seconds: 1 } MapYamlAddr: \"m.yaml\" "
      "Building: \"b\"",
      &info));
  auto [record, status] = ToORM<ZoneInfoORM>(Ctx(), info);
  EXPECT_EQ(status.message(), "invalid UUID (got 15 bytes)");
  EXPECT_EQ(*record.Get<std::string>("Name"), "hall");
  EXPECT_EQ(*record.Get<std::string>("Building"), "b");
  EXPECT_EQ(*record.Get<std::string>("Floor"), "2");
  EXPECT_EQ(*record.Get<float>("Rotation"), 0.5f);
  // The 5 nanoseconds survive because this record never passes through a datetime column.
  EXPECT_EQ(*record.Get<DateTime>("CreatedAt"), (DateTime{1'700'000'000, 5}));
  // Cells that were not reached keep the zero of their kind: a nil UUID, no time at all, an empty
  // string.
  EXPECT_TRUE(record.Get<support::UUID>("CustomerId")->IsNil());
  EXPECT_EQ(record.Get<DateTime>("DeletedAt"), nullptr);
  EXPECT_EQ(*record.Get<std::string>("MapYamlAddr"), "");

  // Back to the message: seg_ids that do not decode stop it after a present
  // SegIds; next_version, whose column comes first by name, is not reached.
  manage_task_map::ZoneData data;
  data.mutable_id()->set_uuid(Raw('z'));
  data.mutable_poiids()->add_uuids()->set_uuid(Raw('p'));
  data.mutable_nextversion()->set_uuid(Raw('v'));
  auto [zone_record, zone_status] = ToORM<ZoneDataORM>(Ctx(), data);
  // The record must convert cleanly first, so that the overwritten SegIds cell is the only cause
  // of the later error.
  ASSERT_TRUE(zone_status.ok()) << zone_status;
  *zone_record.Find("SegIds") = std::string("\x0a\x05\x0a", 3);  // a length beyond the bytes
  auto [back, back_status] = ToPB(Ctx(), zone_record);
  EXPECT_FALSE(back_status.ok());
  EXPECT_THAT(std::string(back_status.message()), ::testing::HasSubstr("SegIds"));
  EXPECT_EQ(back.id().uuid(), Raw('z'));
  ASSERT_EQ(back.poiids().uuids_size(), 1);
  EXPECT_EQ(back.poiids().uuids(0).uuid(), Raw('p'));
  EXPECT_TRUE(back.has_segids());
  EXPECT_FALSE(back.has_editlayoutids());
  // The source message did set NextVersion, so its absence here shows that the conversion stopped
  // early.
  EXPECT_FALSE(back.has_nextversion());
}

}  // namespace
}  // namespace qv::orm

// The map records' list hooks: map ids as literals, relations by map, zone
// and deletion.
#include "orm/operate_map_records.h"

#include <string>

#include <gtest/gtest.h>

#include "list_hook_cases.h"

namespace qv::orm {
namespace {

// Checks the list hooks of maps and of map-zone relations, by their conditions and by the rows
// they select. Both write UUIDs into the SQL as literals and add conditions in a fixed order,
// whatever order the filter uses. They differ on deletion: the map hook adds no clause for it,
// while the relation hook adds one as soon as a filter is present, even an empty one.
TEST(MapListHooks, FiltersGiveTheirConditions) {
  // For relations, a missing filter and an empty one are different requests: the first adds
  // nothing and so does not hide deleted rows, the second asks for live ones. IsDeleted: true
  // turns the clause round, giving the deleted rows alone and not both kinds.
  const HookCase cases[] = {
      {"map: no filter", On(&BeforeListMap, ""), {}},
      {"map: empty filter, no soft-delete clause", On(&BeforeListMap, "filter {}"), {}},
      {"map: customer before version",
       On(&BeforeListMap, "filter { NextVersion " + Text('\xab') + " CustomerId " + Text('c') + " }"),
       {{"customer_id = 0x63636363636363636363636363636363", {}},
        {"next_version = 0xABABABABABABABABABABABABABABABAB", {}}}},
      {"relation: no filter, no soft-delete clause", On(&BeforeListMapZoneRelation, ""), {}},
      {"relation: empty filter lists live relations",
       On(&BeforeListMapZoneRelation, "filter {}"),
       {{"deleted_at IS NULL", {}}}},
      {"relation: map, zone, then deletion",
       On(&BeforeListMapZoneRelation, "filter { ZoneId " + Text('z') + " MapId " + Text('m') + " IsDeleted: true }"),
       {{"map_id = " + Literal('m'), {}}, {"zone_id = " + Literal('z'), {}}, {"NOT (deleted_at IS NULL)", {}}}},
  };
  ExpectHookCases(cases);
}

TEST_F(ListHooksOnDatabase, MapsAndMapZoneRelations) {
  // has_next decides whether the next version is set at all; left unset, it can be searched for by
  // the nil UUID.
  auto map = [](char id, char customer, bool has_next) {
    manage_task_map::MapData data;
    data.mutable_id()->set_uuid(Raw(id));
    data.mutable_customerid()->set_uuid(Raw(customer));
    if (has_next) data.mutable_nextversion()->set_uuid(Raw('v'));
    return data;
  };
  // a and b share a customer and differ in next version, so the second query below has to use both
  // conditions to single out b.
  Seed<MapDataORM>({map('a', 'c', true), map('b', 'c', false), map('d', 'e', false)});
  auto maps = [&](const std::string& filter) { return Selected<MapDataORM>(&BeforeListMap, filter, "Id"); };
  EXPECT_EQ(maps("filter { CustomerId " + Text('c') + " }"), Names({Raw('a'), Raw('b')}));
  // An absent next version is stored as the nil UUID, which its literal finds.
  EXPECT_EQ(maps("filter { CustomerId " + Text('c') + " NextVersion " + Text('\0') + " }"), Names({Raw('b')}));

  // A relation counts as deleted once its deletion time is set; the value of the time plays no
  // part in the filter.
  auto relation = [](char id, char map_id, char zone_id, bool deleted) {
    manage_task_map::MapZoneRelation r;
    r.mutable_id()->set_uuid(Raw(id));
    r.mutable_map_id()->set_uuid(Raw(map_id));
    r.mutable_zone_id()->set_uuid(Raw(zone_id));
    if (deleted) r.mutable_deletedat()->set_seconds(1'700'000'000);
    return r;
  };
  // Relations 1 and 2 share map m, but 2 is deleted, so a search by map must tell them apart by
  // deletion.
  Seed<MapZoneRelationORM>(
      {relation('1', 'm', 'z', false), relation('2', 'm', 'y', true), relation('3', 'n', 'z', false)});
  auto relations = [&](const std::string& filter) {
    return Selected<MapZoneRelationORM>(&BeforeListMapZoneRelation, filter, "Id");
  };
  // IsDeleted is left out here, which means live rows: 2 is on map m as well but stays hidden.
  EXPECT_EQ(relations("filter { MapId " + Text('m') + " }"), Names({Raw('1')}));
  EXPECT_EQ(relations("filter { MapId " + Text('m') + " IsDeleted: true }"), Names({Raw('2')}));
  EXPECT_EQ(relations("filter { ZoneId " + Text('z') + " }"), Names({Raw('1'), Raw('3')}));
  // Zone z alone gives 1 and 3; map n takes away 1.
  EXPECT_EQ(relations("filter { ZoneId " + Text('z') + " MapId " + Text('n') + " }"), Names({Raw('3')}));
}

}  // namespace
}  // namespace qv::orm

// The segment records' list hooks: segments only by a list of ids, relations
// by point of interest, segment and deletion.
#include "orm/operate_seg_records.h"

#include <string>

#include <gtest/gtest.h>

#include "list_hook_cases.h"

namespace qv::orm {
namespace {

// Checks the list hooks of segments and of segment-to-point relations, by their conditions and by
// the rows they select. The segment hook refuses a filter without ids and binds the ids as raw
// bytes. The relation hook takes optional UUIDs, writes them as literals, and adds a deletion
// clause whenever a filter is present.
TEST(SegListHooks, FiltersGiveTheirConditionsOrRefuse) {
  // The five-byte id "short" is bound unchanged: a wrong length is no reason for the segment hook
  // to refuse. For relations the point of interest comes before the segment, although the filter
  // text names the segment first.
  const HookCase cases[] = {
      {"seg: no filter", On(&BeforeListSeg, ""), {}},
      {"seg: filter without ids", On(&BeforeListSeg, "filter {}"), {}, "ids is empty"},
      {"seg: empty ids", On(&BeforeListSeg, "filter { ids {} }"), {}, "ids is empty"},
      {"seg: ids bound in order, lengths untested",
       On(&BeforeListSeg,
          "filter { ids { uuids " + Text('c') + " uuids { uuid: \"short\" } uuids " + Text('a') + " } }"),
       {{"id IN ?", {std::vector<Bytes>{Bytes{Raw('c')}, Bytes{"short"}, Bytes{Raw('a')}}}}}},
      {"relation: no filter, no soft-delete clause", On(&BeforeListSegPoiRelation, ""), {}},
      {"relation: point of interest, segment, then live ones",
       On(&BeforeListSegPoiRelation, "filter { SegId " + Text('s') + " PoiId " + Text('p') + " }"),
       {{"poi_id = " + Literal('p'), {}}, {"seg_id = " + Literal('s'), {}}, {"deleted_at IS NULL", {}}}},
      {"relation: deleted ones",
       On(&BeforeListSegPoiRelation, "filter { IsDeleted: true }"),
       {{"NOT (deleted_at IS NULL)", {}}}},
  };
  ExpectHookCases(cases);
}

// Segments are compared by name and relations by id, after separate seeding of the two tables.
TEST_F(ListHooksOnDatabase, SegmentsAndSegmentPoiRelations) {
  auto seg = [](char id, const std::string& name) {
    manage_task_map::Seg s;
    s.mutable_id()->set_uuid(Raw(id));
    s.set_name(name);
    s.set_segtype(manage_task_map::urinal);
    return s;
  };
  Seed<SegORM>({seg('a', "A"), seg('b', "B"), seg('c', "C")});
  EXPECT_EQ(
      (Selected<SegORM>(&BeforeListSeg, "filter { ids { uuids " + Text('a') + " uuids " + Text('c') + " } }", "Name")),
      Names({"A", "C"}));
  // An id without bytes passes the hook, since the list has one entry, but equals no stored key.
  // The result is an empty selection and not an error.
  EXPECT_EQ((Selected<SegORM>(&BeforeListSeg, "filter { ids { uuids {} } }", "Name")), Names());

  // Sets the deletion time just for deleted relations, because the hook's clause tests whether
  // that column is null.
  auto relation = [](char id, char seg_id, char poi_id, bool deleted) {
    manage_task_map::SegPoiRelation r;
    r.mutable_id()->set_uuid(Raw(id));
    r.mutable_segid()->set_uuid(Raw(seg_id));
    r.mutable_poiid()->set_uuid(Raw(poi_id));
    if (deleted) r.mutable_deletedat()->set_seconds(1'700'000'000);
    return r;
  };
  // 1 and 2 share a segment, 1 and 3 a point of interest, and 3 alone is deleted. A search by
  // either field therefore has to pick out one pair or half of it.
  Seed<SegPoiRelationORM>(
      {relation('1', 's', 'p', false), relation('2', 's', 'q', false), relation('3', 't', 'p', true)});
  auto relations = [&](const std::string& filter) {
    return Selected<SegPoiRelationORM>(&BeforeListSegPoiRelation, filter, "Id");
  };
  EXPECT_EQ(relations("filter { SegId " + Text('s') + " }"), Names({Raw('1'), Raw('2')}));
  // Relation 3 also has point p but is deleted, so it shows up in the next query, with IsDeleted:
  // true, and not here.
  EXPECT_EQ(relations("filter { PoiId " + Text('p') + " }"), Names({Raw('1')}));
  EXPECT_EQ(relations("filter { PoiId " + Text('p') + " IsDeleted: true }"), Names({Raw('3')}));
}

}  // namespace
}  // namespace qv::orm

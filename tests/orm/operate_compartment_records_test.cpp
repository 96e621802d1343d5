// The compartment list hook: listed ids that are not finally deleted.
#include "orm/operate_compartment_records.h"

#include <string>

#include <gtest/gtest.h>

#include "list_hook_cases.h"

namespace qv::orm {
namespace {

// This hook can refuse, which the last member of a case expresses as the expected error. Once a
// filter is present it must name at least one id: leaving ids out and giving an empty list fail
// alike, unlike the board hook, which turns an empty list into a condition. Without a filter it
// adds nothing.
TEST(CompartmentListHook, FilterGivesItsConditionsOrRefuses) {
  const HookCase cases[] = {
      {"no filter, no deletion clause", On(&BeforeListCompartmentData, ""), {}},
      {"filter without ids", On(&BeforeListCompartmentData, "filter {}"), {}, "ids is empty"},
      {"empty ids", On(&BeforeListCompartmentData, "filter { ids {} }"), {}, "ids is empty"},
      {"ids, then not finally deleted",
       On(&BeforeListCompartmentData, "filter { ids { uuids " + Text('a') + " uuids " + Text('b') + " } }"),
       {{"id IN ?", {Ids({'a', 'b'})}}, {"ensure_delete = ?", {false}}}},
  };
  ExpectHookCases(cases);
}

TEST_F(ListHooksOnDatabase, CompartmentsSoftDeletedStayFinallyDeletedGo) {
  auto compartment = [](char id, bool soft_delete, bool ensure_delete) {
    manage_task_map::CompartmentData c;
    c.mutable_id()->set_uuid(Raw(id));
    c.set_softdelete(soft_delete);
    c.set_ensuredelete(ensure_delete);
    c.set_pipelinestatus(manage_task_map::MAP_PIPELINE_COMPELETE);
    return c;
  };
  // Row a is soft-deleted and must stay, since the hook tests ensure_delete alone; b is finally
  // deleted and must go even though it is asked for. Row d would pass the deletion condition but
  // is not in the requested ids, so its absence shows that the list narrows the result.
  Seed<CompartmentDataORM>({compartment('a', true, false), compartment('b', false, true),
                            compartment('c', false, false), compartment('d', false, false)});
  EXPECT_EQ((Selected<CompartmentDataORM>(
                &BeforeListCompartmentData,
                "filter { ids { uuids " + Text('a') + " uuids " + Text('b') + " uuids " + Text('c') + " } }", "Id")),
            Names({Raw('a'), Raw('c')}));
}

}  // namespace
}  // namespace qv::orm

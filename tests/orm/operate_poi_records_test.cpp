// The point-of-interest list hook: only by a list of ids.
#include "orm/operate_poi_records.h"

#include <gtest/gtest.h>

#include "list_hook_cases.h"

namespace qv::orm {
namespace {

// Runs the point-of-interest list hook on text filters and compares its conditions or its refusal.
// No filter adds nothing, but a filter without ids is refused. An id message without bytes counts
// as an id: it is bound as an empty value in its place, between b and a, and not dropped.
TEST(PoiListHook, FilterGivesItsConditionOrRefuses) {
  const HookCase cases[] = {
      {"no filter", On(&BeforeListPoi, ""), {}},
      {"filter without ids", On(&BeforeListPoi, "filter {}"), {}, "ids is empty"},
      {"empty ids", On(&BeforeListPoi, "filter { ids {} }"), {}, "ids is empty"},
      {"three ids, an absent one empty, no deletion clause",
       On(&BeforeListPoi, "filter { ids { uuids " + Text('b') + " uuids {} uuids " + Text('a') + " } }"),
       {{"id IN ?", {std::vector<Bytes>{Bytes{Raw('b')}, Bytes{""}, Bytes{Raw('a')}}}}}},
  };
  ExpectHookCases(cases);
}

}  // namespace
}  // namespace qv::orm

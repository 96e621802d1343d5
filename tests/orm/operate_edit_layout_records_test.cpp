// The edit-layout list hook: only by a list of ids.
#include "orm/operate_edit_layout_records.h"

#include <gtest/gtest.h>

#include "list_hook_cases.h"

namespace qv::orm {
namespace {

// Runs the edit-layout list hook on filters written as text and compares the conditions it adds,
// or the message it refuses with. A request without a filter passes with no condition, but a
// filter that is present must hold at least one id. The ids are bound in request order, not
// sorted.
TEST(EditLayoutListHook, FilterGivesItsConditionOrRefuses) {
  const HookCase cases[] = {
      {"no filter", On(&BeforeListEditLayout, ""), {}},
      {"filter without ids", On(&BeforeListEditLayout, "filter {}"), {}, "ids is empty"},
      {"empty ids", On(&BeforeListEditLayout, "filter { ids {} }"), {}, "ids is empty"},
      {"two ids in request order, no deletion clause",
       On(&BeforeListEditLayout, "filter { ids { uuids " + Text('y') + " uuids " + Text('x') + " } }"),
       {{"id IN ?", {Ids({'y', 'x'})}}}},
  };
  ExpectHookCases(cases);
}

}  // namespace
}  // namespace qv::orm

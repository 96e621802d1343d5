// IoT vendors: the list hook as exact conditions and on seeded rows.
#include "orm/operate_iot_vendor_records.h"

#include <string>

#include <gtest/gtest.h>

#include "list_hook_cases.h"

namespace qv::orm {
namespace {

// Checks the IoT vendor list hook by the conditions it builds and then by the rows they select.
// Ids and type are both optional and both bound as arguments; an empty id list or type 0 adds
// nothing. When both are given, the id condition comes first, even if the filter text names the
// type first.
TEST(IotVendorListHook, FiltersGiveTheirConditions) {
  const HookCase cases[] = {
      {"no filter", On(&BeforeListIotVendor, ""), {}},
      {"empty ids and type 0 add nothing",
       On(&BeforeListIotVendor, "filter { ids {} type: IotDeviceType_UNKNOWN }"),
       {}},
      {"ids and type",
       On(&BeforeListIotVendor, "filter { type: IotDeviceTypeAccess ids { uuids " + Text('a') + " } }"),
       {{"id IN ?", {Ids({'a'})}}, {"type = ?", {std::int64_t{3}}}}},
  };
  ExpectHookCases(cases);
}

TEST_F(ListHooksOnDatabase, IotVendors) {
  // The vendors differ in id and type alone, the two fields the filter can test.
  auto vendor = [](char id, manage_task_map::IotDeviceType type) {
    manage_task_map::IotVendor v;
    v.mutable_id()->set_uuid(Raw(id));
    v.set_type(type);
    v.set_vendor_conf("{\"endpoint\": \"lift.local\"}");
    return v;
  };
  Seed<IotVendorORM>({vendor('a', manage_task_map::IotDeviceTypeLift),
                      vendor('b', manage_task_map::IotDeviceTypeAccess),
                      vendor('c', manage_task_map::IotDeviceTypeLift)});
  // Id b with type Lift selects nothing because b has type Access: the conditions are joined by
  // AND. The empty id list beside type Access still finds b, so it is skipped and not read as "no
  // vendor".
  const SelectCase cases[] = {
      {"no filter", "", "abc"},
      {"empty filter", "filter {}", "abc"},
      {"type", "filter { type: IotDeviceTypeLift }", "ac"},
      {"empty ids narrow nothing", "filter { ids {} type: IotDeviceTypeAccess }", "b"},
      {"ids and type", "filter { ids { uuids " + Text('b') + " } type: IotDeviceTypeLift }", ""},
      {"ids", "filter { ids { uuids " + Text('a') + " uuids " + Text('b') + " } }", "ab"},
  };
  ExpectSelectedIds<IotVendorORM>(&BeforeListIotVendor, cases);
}

}  // namespace
}  // namespace qv::orm

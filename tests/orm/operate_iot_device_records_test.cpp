// IoT devices: the list hook as exact conditions and on seeded rows, the
// configuration blobs' column, and the first bad UUID ending the conversion.
#include "orm/operate_iot_device_records.h"

#include <string>

#include <gtest/gtest.h>

#include "list_hook_cases.h"
#include "testkit/orm_database.h"

namespace qv::orm {
namespace {

// Checks the IoT device list hook twice, first by the exact conditions it builds from a filter,
// then by the rows those conditions select from a seeded table. The filter text passes through the
// hook, and its conditions narrow the query together, so a row must meet them all. The remaining
// tests cover the record itself: how the two configuration blobs are declared as columns, and what
// a conversion leaves behind when a UUID has the wrong length.
TEST(IotDeviceListHook, FiltersGiveTheirConditions) {
  // Ids and type are bound as arguments, while next version and customer are written into the SQL
  // as hex literals with no arguments. The long customer text mixes octal escapes and plain
  // characters: \000 \021 \" 3 D U f w are the bytes 00 11 22 33 44 55 66 77, so the literal
  // starts 0x0011223344556677. Type 0 counts as unset, but an undeclared 9 still becomes a
  // condition.
  const HookCase cases[] = {
      {"no filter", On(&BeforeListIotDevice, ""), {}},
      {"absent, empty or zero fields add nothing",
       On(&BeforeListIotDevice, "filter { ids {} type: IotDeviceType_UNKNOWN }"),
       {}},
      {"id list, next version, type, customer: not the field numbers' order",
       On(&BeforeListIotDevice,
          "filter { CustomerId { uuid: \"\\000\\021\\\"3DUfw\\210\\231\\252\\273\\314\\335\\356"
          "\\377\" } type: IotDeviceTypeLift NextVersion " +
              Text('v') + " ids { uuids " + Text('a') + " uuids " + Text('b') + " } }"),
       {{"id IN ?", {Ids({'a', 'b'})}},
        {"next_version = " + Literal('v'), {}},
        {"type = ?", {std::int64_t{1}}},
        {"customer_id = 0x00112233445566778899AABBCCDDEEFF", {}}}},
      {"an undeclared type is a value",
       On(&BeforeListIotDevice, "filter { type: 9 }"),
       {{"type = ?", {std::int64_t{9}}}}},
      {"an id without bytes is bound empty",
       On(&BeforeListIotDevice, "filter { ids { uuids {} } }"),
       {{"id IN ?", {std::vector<Bytes>{Bytes{""}}}}}},
  };
  ExpectHookCases(cases);
}

// Leaves the next version unset; a test that needs one sets it on the returned message.
manage_task_map::IotDevice Device(char id, manage_task_map::IotDeviceType type, char customer) {
  manage_task_map::IotDevice device;
  device.mutable_id()->set_uuid(Raw(id));
  device.set_type(type);
  device.mutable_customerid()->set_uuid(Raw(customer));
  return device;
}

// Seeds four devices that differ in type, customer and next version, so that dropping a condition
// would change the selected rows. Only b has a next version, and d has type 0.
TEST_F(ListHooksOnDatabase, IotDevices) {
  manage_task_map::IotDevice versioned = Device('b', manage_task_map::IotDeviceTypeBs, 'c');
  versioned.mutable_nextversion()->set_uuid(Raw('n'));
  Seed<IotDeviceORM>({Device('a', manage_task_map::IotDeviceTypeLift, 'c'), versioned,
                      Device('c', manage_task_map::IotDeviceTypeLift, 'd'),
                      Device('d', manage_task_map::IotDeviceType_UNKNOWN, 'c')});
  // The last text lists the ids expected back, one letter per device. Type Lift alone gives a and
  // c; adding customer c leaves a, since device c belongs to customer d. An id of 15 bytes is no
  // error here: it is bound as it is and equals no stored key.
  const SelectCase cases[] = {
      {"no filter", "", "abcd"},
      {"type 0 narrows nothing", "filter { type: IotDeviceType_UNKNOWN }", "abcd"},
      {"empty ids narrow nothing", "filter { ids {} }", "abcd"},
      {"type", "filter { type: IotDeviceTypeLift }", "ac"},
      {"type and customer", "filter { type: IotDeviceTypeLift CustomerId " + Text('c') + " }", "a"},
      {"the nil next version: devices stored without one", "filter { NextVersion " + Text('\0') + " }", "acd"},
      {"next version", "filter { NextVersion " + Text('n') + " }", "b"},
      {"ids and type", "filter { ids { uuids " + Text('a') + " uuids " + Text('b') + " } type: IotDeviceTypeBs }", "b"},
      {"an id of 15 bytes matches nothing", "filter { ids { uuids { uuid: \"aaaaaaaaaaaaaaa\" } } }", ""},
  };
  ExpectSelectedIds<IotDeviceORM>(&BeforeListIotDevice, cases);
}

TEST(IotDeviceRecords, ConfigurationBlobsKeepTheirTagInALongblob) {
  const Table& devices = IotDeviceORM::Describe();
  // Columns are looked up by field name, DeviceConf, whereas the SQL uses the column name,
  // device_conf.
  for (const char* field : {"DeviceConf", "VendorConf"}) {
    const Column* column = devices.FindColumn(field);
    // Stops here on a missing column, since the next checks dereference the pointer.
    ASSERT_NE(column, nullptr) << field;
    EXPECT_EQ(column->tag, "type:bytea") << field;
    EXPECT_EQ(column->sql_type, "longblob") << field;
  }
  EXPECT_NE(testkit::OrmDatabase::CreateTableSql(devices).find("`device_conf` longblob NULL"), std::string::npos);
}

// The order of the setters below has no effect. Conversion follows the record's own field order,
// so the fields set before CustomerId show how far it came.
TEST(IotDeviceRecords, FirstBadUuidEndsTheConversion) {
  manage_task_map::IotDevice device = Device('i', manage_task_map::IotDeviceTypeAccess, 'c');
  // The explicit length keeps the leading zero byte; built from the bare literal, the string would
  // end there and be empty.
  device.set_vendor_conf(std::string("\0v", 2));
  device.mutable_nextversion()->set_uuid(Raw('n'));
  device.mutable_customerid()->set_uuid(std::string(15, 'c'));
  device.mutable_createdat()->set_seconds(5);
  device.mutable_iot_vendor_id()->set_uuid(Raw('v'));
  device.set_device_conf("d");
  device.set_name("lift 1");
  // The record comes back beside the error, filled up to the field that failed.
  auto [record, status] = ToORM<IotDeviceORM>(Ctx(), device);
  EXPECT_EQ(status.message(), "invalid UUID (got 15 bytes)");
  EXPECT_EQ(record.Get<support::UUID>("Id")->Bytes(), Raw('i'));
  EXPECT_EQ(*record.Get<std::string>("VendorConf"), std::string("\0v", 2));
  EXPECT_EQ(*record.Get<std::int32_t>("Type"), 3);
  EXPECT_EQ(record.Get<support::UUID>("NextVersion")->Bytes(), Raw('n'));
  // Nothing from CustomerId on.
  EXPECT_TRUE(record.Get<support::UUID>("CustomerId")->IsNil());
  // The message does carry a creation time, five seconds, so a null here shows that the conversion
  // stopped and not that the input was empty. The later UUIDs stay nil and the later strings empty
  // for the same reason.
  EXPECT_EQ(*record.Find("CreatedAt"), Cell(Null()));
  EXPECT_TRUE(record.Get<support::UUID>("IotVendorId")->IsNil());
  EXPECT_EQ(*record.Get<std::string>("DeviceConf"), "");
  EXPECT_EQ(*record.Get<std::string>("Name"), "");
}

}  // namespace
}  // namespace qv::orm

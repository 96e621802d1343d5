// The device-operation schemas as a reflection client in the cloud receives
// them: only registered, never served, yet found by file name and by symbol.
#include <gtest/gtest.h>

#include "reflection_fixture.h"

namespace qv::tunnel::fixtures {
namespace {

class DeviceOperationsReflectionTest : public ReflectionTest {};

TEST_F(DeviceOperationsReflectionTest, RecordFileNamesItsImportsAsWrittenAndServiceKeepsItsOptions) {
  std::vector<FileDescriptorProto> files = Files(FileByName("cloud/operate_consumable.proto"));
  ExpectRecordFileServed(files, "cloud/operate_consumable.proto", "google/protobuf/duration.proto");
  ASSERT_FALSE(files.empty());
  const FileDescriptorProto& consumable = files[0];
  ASSERT_GE(consumable.message_type_size(), 2);
  const auto& device_consumable = consumable.message_type(1);
  ASSERT_EQ(device_consumable.name(), "DeviceConsumable");
  ASSERT_EQ(device_consumable.field_size(), 8);
  EXPECT_EQ(device_consumable.field(2).json_name(), "consumableTypeId");
  EXPECT_EQ(device_consumable.field(6).json_name(), "elapsedTime");

  // A service of another file, by symbol on the same stream: its version
  // option and the empty option blocks arrive as declared.
  files = Files(FileOfSymbol("live_manage.LiveManage.StartPull"));
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].name(), "cloud/live_manage.proto");
  ASSERT_EQ(files[0].service_size(), 1);
  const auto& live = files[0].service(0);
  EXPECT_EQ(live.options().GetExtension(utils::service_version), "20250522212000");
  ASSERT_EQ(live.method_size(), 3);
  EXPECT_FALSE(live.method(0).has_options());
  EXPECT_TRUE(live.method(1).has_options());
  EXPECT_TRUE(live.method(2).has_options());
}

}  // namespace
}  // namespace qv::tunnel::fixtures

// Every schema file registers at start-up, imports resolve, and each file has
// the shape its consumers (the cloud, through reflection) expect.
#include <fstream>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

namespace {

using google::protobuf::DescriptorPool;

// The generated pool holds the schemas whose generated code is linked into this binary, so a name
// that is not found points to code that was left out of the link. QV_SCHEMA_NAMES_FILE is a path
// defined outside this source, to a list with one schema name per line.
TEST(Registry, EverySchemaFileIsInTheGeneratedPool) {
  std::ifstream names(QV_SCHEMA_NAMES_FILE);
  ASSERT_TRUE(names) << QV_SCHEMA_NAMES_FILE;
  int count = 0;
  for (std::string name; std::getline(names, name);) {
    if (name.empty()) continue;
    ++count;
    EXPECT_NE(DescriptorPool::generated_pool()->FindFileByName(name), nullptr) << name;
  }
  // Guards against an empty or cut-off list, with which the loop would check little or nothing and
  // still pass.
  EXPECT_GT(count, 50);
}

TEST(Registry, WellKnownTypesComeFromTheRuntime) {
  for (const char* name :
       {"google/protobuf/empty.proto", "google/protobuf/timestamp.proto", "google/protobuf/duration.proto",
        "google/protobuf/descriptor.proto", "google/protobuf/field_mask.proto", "google/protobuf/any.proto",
        "google/protobuf/struct.proto", "google/protobuf/wrappers.proto"}) {
    EXPECT_NE(DescriptorPool::generated_pool()->FindFileByName(name), nullptr) << name;
  }
}

TEST(Registry, FilesHaveTheirStatedShape) {
  // A count of -1 or an empty package means "not checked", whereas 0 is a real expectation. So
  // robot/pose.proto must have package pose and no service but may hold any number of messages,
  // and the empty package given for cloud/operate_task.proto does not say that the file has none.
  struct Shape {
    const char* file;
    const char* package;
    int messages;
    int enums;
    int services;
  } shapes[] = {
      {"utils/uuid.proto", "utils", 2, 0, 0},
      {"robot/pose.proto", "pose", -1, -1, 0},
      {"robot/robot_common.proto", "robot_common", 0, 5, 0},
      {"robot/inner_task_center.proto", "task_center", -1, -1, -1},
      {"robot/sensor_data.proto", "bottom_internal", -1, -1, -1},
      {"cloud/map_types.proto", "robot_api_server", -1, -1, -1},
      {"cloud/rosproxy.proto", "rosproxy", 107, 3, 1},
      {"cloud/robot_api_server.proto", "robot_api_server", 85, 3, 1},
      {"cloud/quorvane-canal.proto", "robot_api_server", 2, 3, 1},
      {"cloud/operate_task.proto", "", 22, -1, 1},
      {"cloud/operate_sub_task.proto", "", 12, -1, 1},
      {"cloud/operate_diagnostic.proto", "", 23, -1, 1},
      {"cloud/operate_zone.proto", "manage_task_map", 43, 0, 1},
      {"cloud/operate_map.proto", "manage_task_map", 22, 0, 1},
      {"cloud/operate_poi.proto", "manage_task_map", 11, 2, 1},
      {"cloud/operate_edit_layout.proto", "manage_task_map", 11, 3, 1},
      {"cloud/operate_compartment.proto", "manage_task_map", 22, 2, 1},
      {"cloud/operate_daily_report.proto", "manage_task_map", 24, 0, 1},
  };
  for (const auto& s : shapes) {
    const auto* file = DescriptorPool::generated_pool()->FindFileByName(s.file);
    ASSERT_NE(file, nullptr) << s.file;
    if (*s.package) {
      EXPECT_EQ(file->package(), s.package) << s.file;
    }
    if (s.messages >= 0) {
      // Counts top-level messages only; nested ones, including the entry types protoc makes for
      // map fields, do not change the number.
      EXPECT_EQ(file->message_type_count(), s.messages) << s.file;
    }
    if (s.enums >= 0) {
      EXPECT_EQ(file->enum_type_count(), s.enums) << s.file;
    }
    if (s.services >= 0) {
      EXPECT_EQ(file->service_count(), s.services) << s.file;
    }
  }
}

TEST(Registry, ServicesHaveTheirRpcsAndStreamingFlags) {
  const auto* pool = DescriptorPool::generated_pool();
  const auto* proxy = pool->FindServiceByName("rosproxy.RobotProxy");
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->method_count(), 60);
  const auto* report = pool->FindServiceByName("manage_task_map.OperateTaskReportServer");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->method_count(), 14);
  const auto* trigger = pool->FindServiceByName("robot_trigger.RobotTriggerService");
  ASSERT_NE(trigger, nullptr);
  ASSERT_EQ(trigger->method_count(), 2);
  // "GetVersion" is declared without a body, "TriggerScheduleUpdate" with {}.
  google::protobuf::MethodDescriptorProto get_version, trigger_update;
  // options() returns a default object when none were written, so it would not show the
  // difference. CopyTo fills in the options only when the schema gave the method a body, even an
  // empty one, and has_options() then tells the two apart.
  trigger->FindMethodByName("GetVersion")->CopyTo(&get_version);
  trigger->FindMethodByName("TriggerScheduleUpdate")->CopyTo(&trigger_update);
  EXPECT_FALSE(get_version.has_options());
  EXPECT_TRUE(trigger_update.has_options());
}

TEST(Registry, DailyReportFileImportsEmptyLast) {
  const auto* file = DescriptorPool::generated_pool()->FindFileByName("cloud/operate_daily_report.proto");
  ASSERT_NE(file, nullptr);
  std::vector<std::string> imports;
  for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
  // Vector equality compares order as well as content, and dependency(i) follows the order of the
  // import statements, so merely sorting the imports in the schema breaks this.
  EXPECT_EQ(imports,
            (std::vector<std::string>{"utils/uuid.proto", "options/gorm.proto", "query/collection_operators.proto",
                                      "google/api/annotations.proto", "google/protobuf/timestamp.proto",
                                      "google/protobuf/field_mask.proto", "google/protobuf/empty.proto"}));
  // Index 0 is the file's sole service, as the shape table above requires.
  EXPECT_EQ(file->service(0)->method_count(), 10);
}

TEST(Registry, RecordFilesBindCollectionOperatorsByFullName) {
  const auto* pool = DescriptorPool::generated_pool();
  EXPECT_NE(pool->FindMessageTypeByName("toolkit.api.Filtering"), nullptr);
  // Files are found by the exact path they were registered under, while types are found by package
  // and name. The type can therefore resolve although no schema is registered under this longer
  // path.
  EXPECT_EQ(pool->FindFileByName("toolkit/query/v1/collection_operators.proto"), nullptr);
  const auto* file = pool->FindFileByName("cloud/operate_task.proto");
  ASSERT_NE(file, nullptr);
  bool imports_operators = false;
  for (int i = 0; i < file->dependency_count(); ++i) {
    // dependency() lists direct imports only, so the operators file would not count if it were
    // reached through another import.
    imports_operators |= file->dependency(i)->name() == "query/collection_operators.proto";
  }
  EXPECT_TRUE(imports_operators);
}

}  // namespace

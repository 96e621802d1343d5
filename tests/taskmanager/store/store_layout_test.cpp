/*
 * Checks where the store puts its files and how records get there and back: a RecordKind and an id
 * become a path below the record root. ScopedRecordRoot replaces the root while it lives, which
 * keeps the expected paths short and sends written files to a scratch folder. The last test covers
 * the id that a task is filed under.
 */
#include "taskmanager/store/store_layout.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "taskmanager/test_env.h"
#include "testkit/record_root.h"

namespace qv::taskmanager {
namespace {

using ::testing::HasSubstr;

// Parsed from upper case, while the paths below expect lower case: a file name comes from the
// UUID's own text form, not from the text it was read from.
const support::UUID kId = *support::UUID::Parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");

TEST(StoreLayoutTest, RobotRootIsTheDefault) {
  // The record root ends in a slash and the map base does not, so the two cannot be swapped where
  // paths are joined.
  EXPECT_EQ(RecordRoot(), "/opt/quorvane/data/resource/");
  EXPECT_EQ(MapFileBase(), "/opt/quorvane/data/resource");
  EXPECT_EQ(RecordPath(RecordKind::kTaskReport, kId),
            "/opt/quorvane/data/resource/task/task_report/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9");
}

TEST(StoreLayoutTest, EveryKindHasItsFolder) {
  const testkit::ScopedRecordRoot root("/r");
  const std::vector<std::pair<RecordKind, const char*>> folders = {
      {RecordKind::kDevice, "/r/device"},
      {RecordKind::kDiag, "/r/diag"},
      {RecordKind::kTask, "/r/task/task"},
      {RecordKind::kSubTask, "/r/task/subtask"},
      {RecordKind::kTaskRelation, "/r/task/task_relation"},
      {RecordKind::kExecutedTask, "/r/task/executed_task"},
      {RecordKind::kSchedule, "/r/task/schedule"},
      {RecordKind::kTaskReport, "/r/task/task_report"},
      {RecordKind::kSubTaskReport, "/r/task/sub_task_report"},
      {RecordKind::kMap, "/r/map/map"},
      {RecordKind::kZone, "/r/map/zone"},
      {RecordKind::kZoneInfo, "/r/map/zone_info"},
      {RecordKind::kZoneVerification, "/r/map/zone_verification"},
      {RecordKind::kPoi, "/r/map/poi"},
      {RecordKind::kSeg, "/r/map/seg"},
      {RecordKind::kEdit, "/r/map/edit"},
      {RecordKind::kCompartment, "/r/map/compartment"},
      {RecordKind::kTrack, "/r/map/track"},
      {RecordKind::kDownloading, "/r/map/downloading"},
  };
  for (const auto& [kind, folder] : folders) EXPECT_EQ(FolderOf(kind), folder);
  // Both lists lie in the folder of kSchedule, with a fixed name where a record has its id.
  EXPECT_EQ(ScheduleListPath(kValidScheduleList), "/r/task/schedule/valid");
  EXPECT_EQ(ScheduleListPath(kInvalidScheduleList), "/r/task/schedule/invalid");
  // This folder is named by the id and lies beside the folders of the kinds, such as map/zone, not
  // inside one.
  EXPECT_EQ(ZoneFolder(kId), "/r/map/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9");
  EXPECT_EQ(MapFileBase(), "/r");
}

TEST(StoreLayoutTest, RecordsRoundTripAndMarkersAreEmpty) {
  // Declared before root and so destroyed after it: the folder outlasts the root that points at
  // it.
  fixtures::ScratchDir dir;
  const testkit::ScopedRecordRoot root(dir.path().string());
  manage_task_map::Task task;
  task.set_name("t");
  ASSERT_TRUE(SaveRecord(RecordKind::kTask, kId, &task).ok());
  manage_task_map::Task read;
  ASSERT_TRUE(ReadRecord(RecordKind::kTask, kId, &read).ok());
  EXPECT_EQ(read.name(), "t");
  // A missing record is a successful answer of false, not an error, so the result can be
  // dereferenced.
  EXPECT_FALSE(*RecordExists(RecordKind::kExecutedTask, kId));
  // A null message writes a marker: that the file exists is all it says.
  ASSERT_TRUE(SaveRecord(RecordKind::kExecutedTask, kId, nullptr).ok());
  EXPECT_TRUE(*RecordExists(RecordKind::kExecutedTask, kId));
  EXPECT_EQ(std::filesystem::file_size(RecordPath(RecordKind::kExecutedTask, kId)), 0u);
}

TEST(SourceIdOfTest, ImmediateTaskIsFiledUnderItsSource) {
  manage_task_map::Task task;
  *task.mutable_id() = support::ToPbUUID(kId);
  task.set_scheduletype(manage_task_map::ScheduleTypeNormal);
  EXPECT_EQ(*SourceIdOf(task), kId);
  support::UUID source = *support::NewRandomUUID();
  *task.mutable_immediatetasksourceid() = support::ToPbUUID(source);
  EXPECT_EQ(*SourceIdOf(task), kId) << "a scheduled task keeps its own id";
  // The type decides, not the presence of a source id: the same task with both ids set now gives
  // the source.
  task.set_scheduletype(manage_task_map::ScheduleTypeImmediate);
  EXPECT_EQ(*SourceIdOf(task), source);
  // Without a source an immediate task fails instead of falling back to its own id, and a
  // malformed source gets a different message from a missing one.
  task.clear_immediatetasksourceid();
  EXPECT_THAT(std::string(SourceIdOf(task).status().message()), HasSubstr("pbUuid is nil"));
  task.mutable_immediatetasksourceid()->set_uuid("short");
  EXPECT_THAT(std::string(SourceIdOf(task).status().message()), HasSubstr("invalid UUID (got 5 bytes)"));
}

}  // namespace
}  // namespace qv::taskmanager

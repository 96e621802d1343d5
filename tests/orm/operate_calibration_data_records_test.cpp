// The calibration records: partial conversions, the Files blob, the
// database round trip.
#include "orm/operate_calibration_data_records.h"

#include <gtest/gtest.h>

#include "record_cases.h"

namespace qv::orm {
namespace {

using fixtures::Id;

const support::Context& Ctx() { return *support::Context::Background(); }

// Covers both record types: the calibration info, where a bad id can leave a partly filled record,
// and the calibration file, whose Id comes first so that a bad one leaves nothing.
TEST(CalibrationRecords, ToOrmStopsAtTheFirstBadUuid) {
  const Table& infos = RobotCalibrationInfoORM::Describe();
  // Starts with the value of Id, so the case that uses it puts the field name in front. It holds
  // the five fields that convert before NextVersion.
  const std::string before_next =
      Id('i') + " RobotId " + Id('r') + " CreatedAt { seconds: 5 } ModifyTime { seconds: 6 } Board: orin";
  // The NextVersion case passes a valid Files list to show that it is not converted after the
  // error. In the last case Id is present but has 0 bytes, which is an error; leaving a UUID field
  // out altogether gives the nil UUID instead.
  const fixtures::PartialCase cases[] = {
      {"bad Id: nothing converted",
       infos,
       "Id " + Id('i', 15) + " RobotId " + Id('r'),
       "invalid UUID (got 15 bytes)",
       {}},
      {"bad RobotId: only Id",
       infos,
       "Id " + Id('i') + " RobotId " + Id('r', 15) + " Board: orin",
       "invalid UUID (got 15 bytes)",
       {"Id"}},
      {"bad NextVersion: all before it, no Files",
       infos,
       "Id " + before_next + " NextVersion " + Id('n', 17) + " Files { uuids " + Id('f') + " }",
       "invalid UUID (got 17 bytes)",
       {"Id", "RobotId", "CreatedAt", "ModifyTime", "Board"}},
      {"bad file Id: nothing converted",
       OperateCalibrationFileORM::Describe(),
       "Id " + Id('i', 0) + " FileContent: \"k\" Path: \"p\"",
       "invalid UUID (got 0 bytes)",
       {}},
  };
  fixtures::ExpectPartialRecords(cases);
}

// The same rule in the other direction: ToPB returns the partly filled message along with the
// error, and Files is converted after the fields checked here.
TEST(CalibrationRecords, UndecodableFilesEndToPbAfterEveryEarlierField) {
  auto info = fixtures::ParseRecord(RobotCalibrationInfoORM::Describe(),
                                    "Id " + Id('i') + " RobotId " + Id('r') +
                                        " CreatedAt { seconds: 5 } ModifyTime { seconds: 6 } Board: orin"
                                        " NextVersion " +
                                        Id('n'));
  // The cast is unchecked. It holds because the text was parsed for the table of
  // RobotCalibrationInfoORM, so changing one of the two types means changing the other.
  auto [record, status] =
      ToORM<RobotCalibrationInfoORM>(Ctx(), static_cast<const manage_task_map::RobotCalibrationInfo&>(*info));
  ASSERT_TRUE(status.ok()) << status;
  *record.Find("Files") = std::string("\xff", 1);
  // The blob now holds the single byte 0xFF. In the protobuf wire format its high bit announces
  // another byte of the tag, and none follows, so parsing fails.
  auto [back, error] = ToPB(Ctx(), record);
  EXPECT_EQ(error.message(), "Files: cannot parse invalid wire-format data");
  EXPECT_EQ(back.id().uuid(), std::string(16, 'i'));
  EXPECT_EQ(back.robotid().uuid(), std::string(16, 'r'));
  EXPECT_EQ(back.createdat().seconds(), 5);
  EXPECT_EQ(back.modifytime().seconds(), 6);
  EXPECT_EQ(back.board(), manage_task_map::orin);
  EXPECT_EQ(back.nextversion().uuid(), std::string(16, 'n'));
}

TEST(CalibrationRecords, ThroughTheDatabase) {
  QV_REQUIRE_ORM_DATABASE(db);
  // What absent NextVersion and RobotId read back as. It can be appended anywhere in the expected
  // text, since text format does not depend on field order.
  const std::string nil = " NextVersion " + Id('\0') + " RobotId " + Id('\0');
  // Files is kept as one blob, so an absent list can't be told from an empty one on reading: it
  // comes back present and empty. The ids b and a are given out of alphabetical order to show that
  // the list is not sorted. Board 7 has no declared name and keeps its number.
  const fixtures::StoredCase infos[] = {
      {"Board unset reads xinhua, no Files a present empty list", "Id " + Id('i'), "Id " + Id('i') + nil + " Files {}"},
      {"files in their order", "Id " + Id('i') + " Files { uuids " + Id('b') + " uuids " + Id('a') + " }",
       "Id " + Id('i') + nil + " Files { uuids " + Id('b') + " uuids " + Id('a') + " }"},
      {"no NextVersion: the nil UUID", "Id " + Id('i') + " RobotId " + Id('r'),
       "Id " + Id('i') + " RobotId " + Id('r') + " NextVersion " + Id('\0') + " Files {}"},
      {"an undeclared board is kept", "Id " + Id('i') + " Board: 7 CreatedAt { seconds: 1 nanos: 500000000 }",
       "Id " + Id('i') + nil + " Board: 7 CreatedAt { seconds: 1 nanos: 500000000 } Files {}"},
  };
  fixtures::ExpectStoredAs<RobotCalibrationInfoORM>(*db, infos);

  // A file content beyond what a TEXT column holds, with a NUL and non-ASCII.
  std::string content(70'000, 'c');
  // The explicit length is needed because a plain C string would end at the leading NUL and append
  // nothing. The 70,000 characters before it already exceed the 65,535 bytes of a MySQL TEXT
  // column.
  content += std::string("\0 Grüße", 8);
  manage_task_map::OperateCalibrationFile file;
  file.set_filecontent(content);
  file.set_path("/calib/cam0.yaml");
  absl::StatusOr<manage_task_map::OperateCalibrationFile> back =
      fixtures::ThroughDatabase<OperateCalibrationFileORM>(*db, file);
  ASSERT_TRUE(back.ok()) << back.status();
  EXPECT_EQ(back->filecontent(), content);
  EXPECT_EQ(back->path(), "/calib/cam0.yaml");
  // The file was given no Id, so the size is checked rather than a value.
  EXPECT_EQ(back->id().uuid().size(), 16u);
}

}  // namespace
}  // namespace qv::orm

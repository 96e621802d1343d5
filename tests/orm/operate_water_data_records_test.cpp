// The dirt detection record: partial conversions and the database round trip.
#include "orm/operate_water_data_records.h"

#include <gtest/gtest.h>

#include "record_cases.h"

namespace qv::orm {
namespace {

using fixtures::Id;

// Converts dirt detection messages to records, checking what is filled when one of the three UUIDs
// has the wrong length, and then compares messages with what the database returns for them.
// Conversion runs in a fixed field order and ends at the first bad UUID, so the filled fields are
// those before it. The stored cases cover values at the edges: an absent UUID, large and negative
// lengths, an undeclared class and text beyond ASCII.
TEST(DirtyDetectDataRecord, ToOrmStopsAtTheFirstBadUuid) {
  const Table& table = DirtyDetectDataORM::Describe();
  // The fields between Id and TaskId: none is filled when Id is bad, and all are once Id is good.
  const std::string before_task = " CreatedAt { seconds: 2 } Type: dirty S3Key: \"k/1.png\" S3Bucket: \"b\"";
  const std::string after_robot = " RobotName: \"r\" ContentLength: 5";
  // In the second case both UUIDs are bad, 17 and 15 bytes; the message names 17, so TaskId is the
  // one reported and RobotId is not reached.
  const fixtures::PartialCase cases[] = {
      {"bad Id", table, "Id " + Id('i', 15) + before_task, "invalid UUID (got 15 bytes)", {}},
      {"bad TaskId",
       table,
       "Id " + Id('i') + before_task + " TaskId " + Id('t', 17) + " RobotId " + Id('r', 15),
       "invalid UUID (got 17 bytes)",
       {"Id", "CreatedAt", "Type", "S3Key", "S3Bucket"}},
      {"bad RobotId: everything before it",
       table,
       "Id " + Id('i') + before_task + " TaskId " + Id('t') + " RobotId " + Id('r', 15) + after_robot,
       "invalid UUID (got 15 bytes)",
       {"Id", "CreatedAt", "Type", "S3Key", "S3Bucket", "TaskId"}},
  };
  fixtures::ExpectPartialRecords(cases);
}

TEST(DirtyDetectDataRecord, ThroughTheDatabase) {
  QV_REQUIRE_ORM_DATABASE(db);
  // 5000000000 is above 4294967295, the largest unsigned 32-bit number, so a narrower column or
  // field would change it. The -1 needs a signed type.
  const fixtures::StoredCase cases[] = {
      {"no TaskId: the nil UUID; Type unset reads clean", "Id " + Id('i') + " RobotId " + Id('r'),
       "Id " + Id('i') + " RobotId " + Id('r') + " TaskId " + Id('\0')},
      {"a length beyond 32 bits, an undeclared class",
       "Id " + Id('i') + " RobotId " + Id('r') + " TaskId " + Id('t') + " Type: 13 ContentLength: 5000000000", ""},
      {"every field",
       "Id " + Id('i') +
           " CreatedAt { seconds: 1700000000 nanos: 999000000 } Type: stubborn_dirty"
           " S3Key: \"dirt/2024/ä 1.png\" S3Bucket: \"bucket-dirt\" TaskId " +
           Id('t') + " RobotId " + Id('r') + " RobotName: \"清洁 1\" ContentLength: -1",
       ""},
  };
  fixtures::ExpectStoredAs<DirtyDetectDataORM>(*db, cases);
}

}  // namespace
}  // namespace qv::orm

// The control token record: partial conversions and the database round trip.
#include "orm/operate_arm_control_records.h"

#include <gtest/gtest.h>

#include "record_cases.h"

namespace qv::orm {
namespace {

using fixtures::Id;

// A UUID that is too long fails just like one that is too short. Both cases carry a valid token
// and expiry, which must not reach the record because they convert after the two ids.
TEST(ControlTokenRecord, ToOrmStopsAtTheFirstBadUuid) {
  const Table& table = ControlTokenORM::Describe();
  const fixtures::PartialCase cases[] = {
      {"bad id: nothing converted",
       table,
       "id " + Id('i', 15) + " device_id " + Id('d') + " token: \"t\" expired_at { seconds: 1 }",
       "invalid UUID (got 15 bytes)",
       {}},
      {"bad device_id: only Id",
       table,
       "id " + Id('i') + " device_id " + Id('d', 17) + " token: \"t\" expired_at { seconds: 1 }",
       "invalid UUID (got 17 bytes)",
       {"Id"}},
  };
  fixtures::ExpectPartialRecords(cases);
}

TEST(ControlTokenRecord, ThroughTheDatabase) {
  QV_REQUIRE_ORM_DATABASE(db);
  // The absent device_id comes back filled with zero bytes, but the absent expiry remains absent.
  // In the second case 1 s plus 500000000 ns must return with its half second intact.
  const fixtures::StoredCase cases[] = {
      {"no device_id: the nil UUID; no expired_at: absent", "id " + Id('i') + " token: \"t-1\"",
       "id " + Id('i') + " device_id " + Id('\0') + " token: \"t-1\""},
      {"expiry at 1.5 s after 1970",
       "id " + Id('i') + " device_id " + Id('d') + " expired_at { seconds: 1 nanos: 500000000 }", ""},
  };
  fixtures::ExpectStoredAs<ControlTokenORM>(*db, cases);

  // An empty token is an empty text, not NULL.
  ASSERT_TRUE(db->CreateTable(ControlTokenORM::Describe()).ok());
  // A record with no field set. The second case above has no token either, so the single row
  // expected below depends on the table having been created afresh.
  ASSERT_TRUE(db->Insert(ControlTokenORM()).ok());
  // A NULL token would not satisfy = '' in SQL, so storing NULL here would give no rows instead of
  // one.
  absl::StatusOr<std::vector<Record>> rows =
      db->Select(ControlTokenORM::Describe(), Query("control_tokens").Where("token IS NOT NULL AND token = ''"));
  ASSERT_TRUE(rows.ok()) << rows.status();
  EXPECT_EQ(rows->size(), 1u);
}

}  // namespace
}  // namespace qv::orm

// The live token record: partial conversions and the database round trip.
#include "orm/operate_live_token_records.h"

#include <gtest/gtest.h>

#include "record_cases.h"

namespace qv::orm {
namespace {

using fixtures::Id;

// Converts live token messages to records and checks what is filled when a UUID has the wrong
// length, then stores messages and compares what is read back. The first test needs no database;
// the second goes through one. Together they show that a malformed UUID is an error, while an
// absent one is stored as the nil UUID.
TEST(LiveTokenRecord, ToOrmStopsAtTheFirstBadUuid) {
  const Table& table = LiveTokenORM::Describe();
  // Valid values for the fields after the two UUIDs: if conversion went on past the bad one, they
  // would show up in the record.
  const std::string rest =
      " rtmp_key: \"r\" web_key: \"w\" expired_at { seconds: 1 } status: LiveTokenStatusFail"
      " fail_reason: \"f\" last_check { seconds: 2 }";
  // The last list names the fields that must be filled; a bad id comes first and leaves none.
  const fixtures::PartialCase cases[] = {
      {"bad id", table, "id " + Id('i', 17) + rest, "invalid UUID (got 17 bytes)", {}},
      {"bad device_id: only Id",
       table,
       "id " + Id('i') + " device_id " + Id('d', 15) + rest,
       "invalid UUID (got 15 bytes)",
       {"Id"}},
  };
  fixtures::ExpectPartialRecords(cases);
}

TEST(LiveTokenRecord, ThroughTheDatabase) {
  QV_REQUIRE_ORM_DATABASE(db);
  // The third text is given where the message read back differs from the one stored, as when an
  // absent device_id returns as a present nil UUID.
  const fixtures::StoredCase cases[] = {
      {"no device_id: the nil UUID; no times: absent",
       "id " + Id('i') + " rtmp_key: \"r\" status: LiveTokenStatusPlaying",
       "id " + Id('i') + " device_id " + Id('\0') + " rtmp_key: \"r\" status: LiveTokenStatusPlaying"},
      {"an undeclared status kept", "id " + Id('i') + " device_id " + Id('d') + " status: 77", ""},
      {"every field",
       "id " + Id('i') + " device_id " + Id('d') +
           " rtmp_key: \"rtmp-k\" web_key: \"web-k\""
           " expired_at { seconds: 1700000000 nanos: 5000000 } status: LiveTokenStatusFail fail_reason: "
           "\"Zeitüberschreitung\""
           " last_check { seconds: 1700000001 }",
       ""},
  };
  fixtures::ExpectStoredAs<LiveTokenORM>(*db, cases);
}

}  // namespace
}  // namespace qv::orm

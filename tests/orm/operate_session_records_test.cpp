// The session record: partial conversions, and a key without default
// through the database.
#include "orm/operate_session_records.h"

#include <gtest/gtest.h>

#include "orm/conditions.h"
#include "record_cases.h"

namespace qv::orm {
namespace {

using fixtures::Id;

// Converts session messages to records, checking which fields are filled before a malformed UUID
// stops the work, and then sends sessions through the database and back. Absent UUIDs return as
// nil UUIDs, an absent time stays absent, and enum numbers without a declared name are kept. The
// last part inserts two sessions and finds one by its id, which shows that the key stored is the
// one the message gave.
const support::Context& Ctx() { return *support::Context::Background(); }

TEST(SessionInfoRecord, ToOrmStopsAtTheFirstBadUuid) {
  const Table& table = SessionInfoORM::Describe();
  // The valid fields that come before serverId; they must be filled in both later cases.
  const std::string head = "Id " + Id('i') + " CreatedAt { seconds: 1 } CloseAt { seconds: 2 } ClientId: \"c\"";
  // A UUID that is present with 0 bytes is an error, unlike one that is absent. In the last case
  // the two user ids and the state are given too, yet are missing from the expected list because
  // they follow Token.
  const fixtures::PartialCase cases[] = {
      {"bad Id", table, "Id " + Id('i', 0) + " ClientId: \"c\"", "invalid UUID (got 0 bytes)", {}},
      {"bad serverId",
       table,
       head + " serverId " + Id('s', 17) + " SessionType: VIDEO_PLAY",
       "invalid UUID (got 17 bytes)",
       {"Id", "CreatedAt", "CloseAt", "ClientId"}},
      {"bad Token: everything before it",
       table,
       head + " serverId " + Id('s') + " SessionType: VIDEO_PLAY Token " + Id('t', 15) +
           " ActiveUserId: \"a\" CloseUserId: \"b\" SessionState: ACTIVE",
       "invalid UUID (got 15 bytes)",
       {"Id", "CreatedAt", "CloseAt", "ClientId", "ServerId", "SessionType"}},
  };
  fixtures::ExpectPartialRecords(cases);
}

TEST(SessionInfoRecord, ThroughTheDatabase) {
  QV_REQUIRE_ORM_DATABASE(db);
  // A third text appears where reading back changes the message: the first case gains nil values
  // for serverId and Token, while CloseAt stays unset.
  const fixtures::StoredCase cases[] = {
      {"no serverId or Token: nil UUIDs; no CloseAt: absent", "Id " + Id('i') + " CreatedAt { seconds: 7 }",
       "Id " + Id('i') + " CreatedAt { seconds: 7 } serverId " + Id('\0') + " Token " + Id('\0')},
      {"undeclared type and state kept",
       "Id " + Id('i') + " serverId " + Id('s') + " Token " + Id('t') + " SessionType: 5 SessionState: 42", ""},
      {"every field",
       "Id " + Id('i') +
           " CreatedAt { seconds: 1751000000 nanos: 250000000 } CloseAt { seconds: 1751003600 }"
           " ClientId: \"web-1\" serverId " +
           Id('s') + " SessionType: VIDEO_PLAY Token " + Id('t') +
           " ActiveUserId: \"u-1\" CloseUserId: \"u-2\" SessionState: Closeing",
       ""},
  };
  fixtures::ExpectStoredAs<SessionInfoORM>(*db, cases);

  // The key is the one given: each row found by its own id.
  ASSERT_TRUE(db->CreateTable(SessionInfoORM::Describe()).ok());
  // ClientId repeats the letter of the id, so the row found can be recognised by a field other
  // than its key.
  for (char id : {'a', 'b'}) {
    manage_task_map::SessionInfo session;
    session.mutable_id()->set_uuid(std::string(16, id));
    session.set_clientid(std::string(1, id));
    ASSERT_TRUE(db->Insert(ToORM<SessionInfoORM>(Ctx(), session).value).ok());
  }
  utils::UUID b;
  b.set_uuid(std::string(16, 'b'));
  // The condition is built from the UUID message, the same form in which the key was given.
  absl::StatusOr<std::vector<Record>> rows =
      db->Select(SessionInfoORM::Describe(), Query("session_infos").Where(UuidEquals("id", b)));
  ASSERT_TRUE(rows.ok()) << rows.status();
  // Exactly one row: a key replaced on insert would give none, and a condition that did not narrow
  // would give two.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(*rows->front().Get<std::string>("ClientId"), "b");
  EXPECT_EQ(rows->front().Get<support::UUID>("Id")->Bytes(), std::string(16, 'b'));
}

}  // namespace
}  // namespace qv::orm

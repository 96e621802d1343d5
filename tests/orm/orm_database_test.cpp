// The shared test-database connection outlives a session the server drops.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orm/operate_task_records.h"
#include "testkit/orm_database.h"

namespace qv::orm {
namespace {

using ::testing::ContainsRegex;

// Past the test server's max_allowed_packet (the server's default, 16 MiB):
// the server refuses the statement and closes the session.
constexpr std::size_t kOverPacketLimit = 17u << 20;

TaskORM NamedTask(std::string name) {
  TaskORM task;
  *task.Find("Name") = std::move(name);
  return task;
}

TEST(OrmDatabase, StatementsGoOnAfterTheServerDropsTheSession) {
  QV_REQUIRE_ORM_DATABASE(db);
  const Table& table = TaskORM::Describe();
  ASSERT_TRUE(db->CreateTable(table).ok());
  absl::StatusOr<std::uint64_t> refused = db->Insert(NamedTask(std::string(kOverPacketLimit, 'x')));
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(std::string(refused.status().message()),
              ContainsRegex("max_allowed_packet|gone away|Lost connection|Broken pipe"));

  for (const char* name : {"first after", "second after"}) {
    ASSERT_TRUE(db->CreateTable(table).ok()) << name;
    absl::StatusOr<std::uint64_t> inserted = db->Insert(NamedTask(name));
    ASSERT_TRUE(inserted.ok()) << name << ": " << inserted.status();
    absl::StatusOr<std::vector<Record>> rows = db->Select(table, Query(table.name()));
    ASSERT_TRUE(rows.ok()) << name << ": " << rows.status();
    ASSERT_EQ(rows->size(), 1u) << name;
    EXPECT_EQ(*rows->front().Get<std::string>("Name"), name);
  }
}

}  // namespace
}  // namespace qv::orm

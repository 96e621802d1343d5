// Where-conditions: placeholders, list expansion, parentheses, limits, and
// the literal and pattern helpers.
#include "orm/query.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orm/conditions.h"

namespace qv::orm {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Follows conditions from Where, which checks their placeholders and limits, to Render, which
// joins them and expands lists into a statement with flat arguments. A refused condition leaves an
// error in the query's status, so the tests look at status before they trust the rendered text.
// The last test covers the helpers that write ids and search text into such conditions. Ids
// supplies list values of 16 equal letters, which repeat after 26 entries; the tests here need
// their number and order, not distinct values.
std::vector<Bytes> Ids(int count) {
  std::vector<Bytes> ids;
  for (int i = 0; i < count; ++i) ids.push_back(Bytes{std::string(16, static_cast<char>('a' + i % 26))});
  return ids;
}

// An empty list renders as NULL because IN () is not valid MySQL, and IN (NULL) matches no row. A
// condition holding OR needs parentheses beside others, since AND binds tighter: without them x
// LIKE ? alone would let a row through.
TEST(Query, RendersConditions) {
  struct Case {
    const char* name;
    std::vector<Condition> conditions;
    std::string sql;
    // Counted after expansion: a list of three adds 3 although it is one argument, and an empty
    // list adds 0.
    std::size_t bound;
  } cases[] = {
      {"none", {}, "", 0},
      {"one literal", {{"robot_id = 0x01", {}}}, "robot_id = 0x01", 0},
      {"list", {{"device_id IN ?", {Ids(3)}}}, "device_id IN (?,?,?)", 3},
      {"list in its own parentheses", {{"id in (?)", {Ids(3)}}}, "id in (?,?,?)", 3},
      {"one-element list", {{"id in (?)", {Ids(1)}}}, "id in (?)", 1},
      {"empty list", {{"id in (?)", {Ids(0)}}}, "id in (NULL)", 0},
      {"empty bare list", {{"id IN ?", {Ids(0)}}}, "id IN (NULL)", 0},
      {"joined with AND", {{"a = ?", {std::int64_t{1}}}, {"b = 2", {}}}, "a = ? AND b = 2", 1},
      {"OR and AND parenthesised beside others",
       {{"x LIKE ? OR y LIKE ?", {std::string("%a%"), std::string("%a%")}},
        {"t > ? AND t < ?", {DateTime{1, 0}, DateTime{2, 0}}},
        {"failure_type = 0", {}}},
       "(x LIKE ? OR y LIKE ?) AND (t > ? AND t < ?) AND failure_type = 0",
       4},
      {"alone, no parentheses", {{"x = 1 OR y = 2", {}}}, "x = 1 OR y = 2", 0},
      {"words that hold or and and are no conjunction",
       {{"sort_order = 1", {}}, {"android_brand = 2", {}}},
       "sort_order = 1 AND android_brand = 2",
       0},
      {"quoted question mark and OR are text",
       {{"name LIKE ? ESCAPE '!'", {std::string("%?%")}}, {"note = 'a OR ?'", {}}},
       "name LIKE ? ESCAPE '!' AND note = 'a OR ?'",
       1},
  };
  for (const Case& c : cases) {
    Query query("t");
    for (const Condition& condition : c.conditions) query.Where(condition);
    ASSERT_TRUE(query.status().ok()) << c.name << ": " << query.status();
    const Statement statement = query.Render();
    EXPECT_EQ(statement.sql, c.sql) << c.name;
    EXPECT_EQ(statement.args.size(), c.bound) << c.name;
  }
}

TEST(Query, ListValuesAreBoundInOrder) {
  Query query("t");
  // The list takes two slots, so the value for b moves to index 3: 1 + 2 + 1 gives four arguments.
  query.Where("a = ?", {std::int64_t{7}}).Where("id in (?)", {Ids(2)}).Where("b = ?", {true});
  const Statement statement = query.Render();
  ASSERT_EQ(statement.args.size(), 4u);
  // std::get throws when the variant holds another type, so these lines check the type of each
  // argument as well as its value.
  EXPECT_EQ(std::get<std::int64_t>(statement.args[0]), 7);
  EXPECT_EQ(std::get<Bytes>(statement.args[1]).data, std::string(16, 'a'));
  EXPECT_EQ(std::get<Bytes>(statement.args[2]).data, std::string(16, 'b'));
  EXPECT_EQ(std::get<bool>(statement.args[3]), true);
}

// Each list element counts towards the limit. In the last case 65534 + 1 just fits at 65535, and
// the third condition brings the sum to 65536.
TEST(Query, RefusesMismatchesAndTooManyValues) {
  struct Case {
    const char* name;
    std::vector<Condition> conditions;
    const char* error;  // empty: accepted
  } cases[] = {
      {"placeholder without argument", {{"a = ?", {}}}, "1 placeholders for 0 arguments"},
      {"argument without placeholder", {{"a = 1", {std::int64_t{1}}}}, "0 placeholders for 1 arguments"},
      {"the most values one statement takes", {{"id IN ?", {Ids(65535)}}}, ""},
      {"one value more", {{"id IN ?", {Ids(65536)}}}, "more than 65535 bound values"},
      {"over the limit across conditions",
       {{"id IN ?", {Ids(65534)}}, {"a = ?", {std::int64_t{1}}}, {"b = ?", {std::int64_t{2}}}},
       "more than 65535 bound values"},
  };
  for (const Case& c : cases) {
    Query query("t");
    for (const Condition& condition : c.conditions) query.Where(condition);
    if (*c.error == '\0') {
      EXPECT_TRUE(query.status().ok()) << c.name;
      continue;
    }
    EXPECT_THAT(std::string(query.status().message()), HasSubstr(c.error)) << c.name;
    // Checked runs on a copy and returns the error in place of a query, so a caller cannot go on
    // to render a refused one.
    absl::StatusOr<Query> checked = Query(query).Checked();
    EXPECT_FALSE(checked.ok()) << c.name;
  }
  // After an error nothing more is added.
  Query query("t");
  // The second condition is valid by itself but comes after the error, and the failed one is not
  // kept either, so the list is empty.
  query.Where("a = ?", {}).Where("b = 1");
  EXPECT_THAT(query.conditions(), IsEmpty());
}

TEST(Conditions, HexLiteralsAndPatterns) {
  std::string id(16, '\0');
  id[0] = 1;
  // 171 is AB in hexadecimal. The 14 zero bytes left after the first two give the 28 zeros
  // expected below.
  id[1] = static_cast<char>(171);
  EXPECT_EQ(HexLiteral(id), "0x01AB" + std::string(28, '0'));
  // A literal needs at least one digit pair, so no bytes still give 00.
  EXPECT_EQ(HexLiteral(""), "0x00");
  EXPECT_EQ(HexLiteral("\xff\x0a\x10"), "0xFF0A10");
  utils::UUID uuid;
  uuid.set_uuid(std::string(16, '\xab'));
  EXPECT_EQ(UuidEquals("customer_id", uuid), "customer_id = 0xABABABABABABABABABABABABABABABAB");

  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {{"a_b", "a!_b"}, {"100%", "100!%"}, {"!", "!!"}, {"plain", "plain"}, {"%_!", "!%!_!!"}};
  // The exclamation mark is the escape character itself, so it must be doubled or it would swallow
  // the character after it.
  for (const Case& c : cases) EXPECT_EQ(LikeEscape(c.text), c.escaped) << c.text;

  // The text is escaped before the outer percent signs are added, so only those act as wildcards.
  // The pattern is bound once for each column.
  const Condition search = ContainsText({"device_name", "event_desc"}, "50%_off");
  EXPECT_EQ(search.sql, "device_name LIKE ? ESCAPE '!' OR event_desc LIKE ? ESCAPE '!'");
  EXPECT_THAT(search.args, ElementsAre(Scalar(std::string("%50!%!_off%")), Scalar(std::string("%50!%!_off%"))));

  utils::UUIDs ids;
  ids.add_uuids()->set_uuid(std::string(16, 'x'));
  // An id without bytes is kept as an empty value and not dropped.
  ids.add_uuids();
  EXPECT_THAT(IdList(ids), ElementsAre(Bytes{std::string(16, 'x')}, Bytes{""}));
}

}  // namespace
}  // namespace qv::orm

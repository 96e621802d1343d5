// Field selection trees, path splitting, sort texts and page marks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "query/field_selection.h"
#include "query/paging.h"
#include "query/path_split.h"
#include "query/sorting.h"

namespace qv::query {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using toolkit::api::FieldSelection;
using toolkit::api::PageInfo;
using toolkit::api::Pagination;
using toolkit::api::SortCriteria;

// An empty delimiter list means a dot. With a delimiter that is not empty, the text is cut at each
// match and empty segments are kept: ".a." has two dots and gives "", "a", "". Entries after the
// first are ignored, which is why {"/", "."} leaves "b.c" whole.
TEST(SplitPath, KeepsEmptySegmentsAndUsesOnlyTheFirstDelimiter) {
  struct Case {
    std::string text;
    std::vector<std::string_view> delimiters;
    std::vector<std::string_view> segments;
  } cases[] = {
      {"a.b.c", {}, {"a", "b", "c"}},
      {"abc", {}, {"abc"}},
      {"a..b", {}, {"a", "", "b"}},
      {".a.", {}, {"", "a", ""}},
      {".", {}, {"", ""}},
      {"a/b.c", {"/"}, {"a", "b.c"}},
      {"a/b.c", {"/", "."}, {"a", "b.c"}},
      {"a::b:c", {"::"}, {"a", "b:c"}},
      // An empty delimiter gives whole UTF-8 sequences; invalid bytes alone.
      {"a\u00e9\u20ac", {""}, {"a", "\u00e9", "\u20ac"}},
      {"a\xff\xc3", {""}, {"a", "\xff", "\xc3"}},
      {"", {""}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitPath(c.text, c.delimiters), c.segments) << c.text;
  }
}

// Paths that share a beginning share its nodes: after a.b.c and a.d there is one node a with b and
// d below it. AllFieldStrings lists the paths that end in a leaf, and ToText joins them with
// commas.
TEST(FieldSelection, BuildsTheTreeAndListsItsLeaves) {
  FieldSelection selection;
  Add(selection, "a.b.c");
  EXPECT_THAT(AllFieldStrings(selection), ElementsAre("a.b.c"));
  EXPECT_EQ(ToText(selection), "a.b.c");
  Add(selection, "a.d");
  // Siblings sit in a map without a fixed order, so this list and the text below are accepted in
  // either order.
  EXPECT_THAT(AllFieldStrings(selection), UnorderedElementsAre("a.b.c", "a.d"));
  EXPECT_THAT(ToText(selection), ::testing::AnyOf("a.b.c,a.d", "a.d,a.b.c"));

  // Adding a path that exists, or its prefix, keeps what is below it.
  Add(selection, "a");
  Add(selection, "a.b");
  EXPECT_THAT(AllFieldStrings(selection), UnorderedElementsAre("a.b.c", "a.d"));
  const toolkit::api::Field* b = Get(selection, "a.b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name(), "b");
  EXPECT_EQ(b->subs().at("c").name(), "c");

  // An empty path selects nothing.
  Add(selection, "");
  EXPECT_THAT(AllFieldStrings(selection), UnorderedElementsAre("a.b.c", "a.d"));
}

// The delimiter matters only while a path is split. The tree does not keep it, and AllFieldStrings
// joins with dots: a/b added with a slash is listed as a.b.
TEST(FieldSelection, OtherDelimitersAndEmptySegments) {
  FieldSelection slash, dotted;
  Add(slash, "a/b", {"/"});
  Add(dotted, "a.b");
  // Comparing bytes is reliable here because both trees have a single node per level, so map order
  // cannot differ.
  EXPECT_EQ(slash.SerializeAsString(), dotted.SerializeAsString());
  EXPECT_THAT(AllFieldStrings(slash), ElementsAre("a.b"));

  FieldSelection gaps;
  Add(gaps, "a..b");
  EXPECT_THAT(AllFieldStrings(gaps), ElementsAre("a..b"));
  // a..b makes three nodes, the middle one with an empty name. The path "a." splits into a and an
  // empty segment, and so ends at that middle node.
  ASSERT_NE(Get(gaps, "a."), nullptr);
  EXPECT_EQ(Get(gaps, "a.")->name(), "");

  FieldSelection runes;
  Add(runes, "x\u00e9", {""});
  EXPECT_THAT(AllFieldStrings(runes), ElementsAre("x.\u00e9"));
}

TEST(FieldSelection, GetAndDeleteWalkTheTree) {
  FieldSelection selection;
  EXPECT_EQ(Get(selection, "a"), nullptr);
  EXPECT_FALSE(Delete(selection, "a"));
  Add(selection, "a.b.c");
  Add(selection, "x");
  EXPECT_EQ(Get(selection, ""), nullptr);
  EXPECT_FALSE(Delete(selection, ""));
  // Three ways to miss: no such child under a, a step below the leaf c, and an unknown first
  // segment.
  EXPECT_EQ(Get(selection, "a.q"), nullptr);
  EXPECT_EQ(Get(selection, "a.b.c.d"), nullptr);
  EXPECT_EQ(Get(selection, "q.b"), nullptr);
  ASSERT_NE(Get(selection, "a/b/c", {"/"}), nullptr);

  // A node without sub-nodes has nothing below it to find or delete.
  const std::string before = selection.SerializeAsString();
  EXPECT_FALSE(Delete(selection, "x.y"));
  EXPECT_FALSE(Delete(selection, "a.q"));
  EXPECT_EQ(selection.SerializeAsString(), before);

  // Deleting b removes c with it; a stays, now a leaf.
  EXPECT_TRUE(Delete(selection, "a.b"));
  EXPECT_EQ(Get(selection, "a.b"), nullptr);
  ASSERT_NE(Get(selection, "a"), nullptr);
  EXPECT_THAT(AllFieldStrings(selection), UnorderedElementsAre("a", "x"));
  EXPECT_FALSE(Delete(selection, "a.b"));
  EXPECT_TRUE(Delete(selection, "x"));
  EXPECT_TRUE(Delete(selection, "a"));
  EXPECT_THAT(AllFieldStrings(selection), IsEmpty());
  EXPECT_EQ(ToText(selection), "");
}

TEST(Sorting, DirectionsAndTexts) {
  struct Case {
    // An int, so that a row can hold 7, which is neither direction. Both predicates are then
    // false, and the text shows the number in place of a name.
    int order;
    bool asc;
    bool desc;
    const char* text;
  } cases[] = {
      {SortCriteria::ASC, true, false, "created_at ASC"},
      {SortCriteria::DESC, false, true, "created_at DESC"},
      {7, false, false, "created_at 7"},
  };
  for (const auto& c : cases) {
    SortCriteria criteria;
    criteria.set_tag("created_at");
    criteria.set_order(static_cast<SortCriteria::Order>(c.order));
    EXPECT_EQ(IsAsc(criteria), c.asc) << c.order;
    EXPECT_EQ(IsDesc(criteria), c.desc) << c.order;
    EXPECT_EQ(ToText(criteria), c.text);
  }

  toolkit::api::Sorting sorting;
  EXPECT_EQ(ToText(sorting), "");
  // The order of this one is left unset and still reads as ASC, the field's default.
  auto* name = sorting.add_criterias();
  name->set_tag("name");
  auto* created = sorting.add_criterias();
  created->set_tag("created_at");
  created->set_order(SortCriteria::DESC);
  EXPECT_EQ(ToText(sorting), "name ASC, created_at DESC");

  toolkit::api::Searching searching;
  searching.set_query(" a, b ");
  EXPECT_EQ(ToText(searching), " a, b ");
}

TEST(Paging, FirstPageAndDefaultLimit) {
  // The token "null" means the first page whatever the offset, so 20 still counts. Other tokens,
  // "NULL" included since the match is case-sensitive, leave the decision to the offset: 0 is
  // first, 5 and 20 are not.
  struct FirstPageCase {
    const char* token;
    int32_t offset;
    bool first;
  } first_pages[] = {{"null", 20, true}, {"t1", 0, true}, {"t1", 20, false}, {"", 0, true}, {"NULL", 5, false}};
  for (const auto& c : first_pages) {
    Pagination pagination;
    pagination.set_page_token(c.token);
    pagination.set_offset(c.offset);
    EXPECT_EQ(FirstPage(&pagination), c.first) << c.token << " " << c.offset;
  }
  EXPECT_TRUE(FirstPage(nullptr));

  // A limit other than 0 is returned as it is, even -3. With 0 the first default is used if it is
  // positive, otherwise 1000; later defaults are not tried, so {0, 300} gives 1000 and not 300.
  struct LimitCase {
    int32_t limit;
    std::vector<int32_t> defaults;
    int32_t result;
  } limits[] = {
      {50, {}, 50},        {0, {}, 1000}, {0, {200, 300}, 200}, {0, {-5}, 1000},
      {0, {0, 300}, 1000}, {-3, {}, -3},  {-3, {200}, -3},
  };
  for (const auto& c : limits) {
    Pagination pagination;
    pagination.set_limit(c.limit);
    EXPECT_EQ(DefaultLimit(&pagination, c.defaults), c.result) << c.limit;
  }
  EXPECT_EQ(DefaultLimit(nullptr), 1000);
  EXPECT_EQ(DefaultLimit(nullptr, {7}), 7);
}

TEST(Paging, NoMoreMarks) {
  EXPECT_FALSE(NoMore(nullptr));
  PageInfo plain;
  plain.set_page_token("t1");
  plain.set_offset(20);
  EXPECT_FALSE(NoMore(&plain));

  // Each mark is set on its own copy of a page with token t1 and offset 20. This shows that the
  // other field stays as it was and that one mark is enough for NoMore.
  PageInfo by_offset = plain;
  SetLastOffset(by_offset);
  EXPECT_EQ(by_offset.offset(), 1073741824);
  EXPECT_EQ(by_offset.page_token(), "t1");
  EXPECT_TRUE(NoMore(&by_offset));

  PageInfo by_token = plain;
  SetLastToken(by_token);
  // On a PageInfo this token means no more pages, while FirstPage reads the same text on a
  // Pagination as the first page.
  EXPECT_EQ(by_token.page_token(), "null");
  EXPECT_EQ(by_token.offset(), 20);
  EXPECT_TRUE(NoMore(&by_token));
}

}  // namespace
}  // namespace qv::query

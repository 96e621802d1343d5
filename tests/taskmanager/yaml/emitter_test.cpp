/*
 * Checks the YAML writer from both sides: the exact text it produces, and the value yaml-cpp gets
 * when it reads that text. Numbers and strings are tested as single scalars through parameter
 * tables. Whole documents are tested on the tree from Sample(), which one test compares as text
 * and another loads and walks. A change in formatting therefore fails the text checks, while a
 * change in meaning fails the read-back.
 */
#include "taskmanager/yaml/emitter.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace qv::taskmanager {
namespace {

using std::string_literals::operator""s;

// The value as yaml-cpp reads it back from a one-key document.
template <typename T>
T ReadBack(const std::string& scalar) {
  // The scalar stands as a mapping value, a position where unquoted text such as "#c" would be
  // taken for a comment and lost.
  return YAML::Load("v: " + scalar + "\n")["v"].as<T>();
}

// The text serves twice: as the expected output and as the input of the read-back.
struct DoubleCase {
  double value;
  const char* text;
};

class YamlDoubleTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(YamlDoubleTest, ShortestFormReadsBack) {
  const DoubleCase& c = GetParam();
  EXPECT_EQ(YamlDouble(c.value), c.text);
  const double back = ReadBack<double>(c.text);
  // NaN is unequal to itself, so it needs its own check.
  if (std::isnan(c.value)) {
    EXPECT_TRUE(std::isnan(back));
  } else {
    EXPECT_EQ(back, c.value);
    // -0.0 == 0.0 is true, so a lost minus sign would pass the comparison above.
    EXPECT_EQ(std::signbit(back), std::signbit(c.value));
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Values, YamlDoubleTest,
                         ::testing::Values(DoubleCase{0, "0"}, DoubleCase{-0.0, "-0"}, DoubleCase{1, "1"},
                                           DoubleCase{2.5, "2.5"}, DoubleCase{-3.25, "-3.25"}, DoubleCase{0.1, "0.1"},
                                           DoubleCase{0.1 + 0.2, "0.30000000000000004"}, DoubleCase{100000, "100000"},
                                           DoubleCase{123456.5, "123456.5"}, DoubleCase{1e6, "1e+06"},
                                           DoubleCase{1234567, "1.234567e+06"}, DoubleCase{0.0001, "0.0001"},
                                           DoubleCase{0.00001, "1e-05"}, DoubleCase{-1.5e-7, "-1.5e-07"},
                                           DoubleCase{1e100, "1e+100"}, DoubleCase{5e-324, "5e-324"},
                                           DoubleCase{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                                           DoubleCase{kInf, ".inf"}, DoubleCase{-kInf, "-.inf"},
                                           DoubleCase{std::numeric_limits<double>::quiet_NaN(), ".nan"}));

// A float must not be widened before it is printed: 0.1f as a double would come out as
// 0.10000000149011612.
TEST(YamlFloatTest, UsesSinglePrecisionDigits) {
  struct Case {
    float value;
    const char* text;
  };
  for (const Case& c : {Case{0.1f, "0.1"}, Case{1.5f, "1.5"}, Case{0.3f, "0.3"}, Case{16777216.f, "1.6777216e+07"},
                        Case{std::numeric_limits<float>::max(), "3.4028235e+38"}, Case{1e-5f, "1e-05"}}) {
    EXPECT_EQ(YamlFloat(c.value), c.text);
    // Exact equality is right here, since the shortest text must still pick out the same float.
    EXPECT_EQ(ReadBack<float>(c.text), c.value) << c.text;
  }
}

// A true flag means that the text is written unchanged, without quotes.
struct StringCase {
  std::string text;
  bool plain;
};

class YamlStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(YamlStringTest, QuotedOnlyWhereNeededAndReadsBack) {
  const StringCase& c = GetParam();
  const std::string written = YamlString(c.text);
  // Comparing the two flags catches both missing quotes and needless ones.
  EXPECT_EQ(written == c.text, c.plain) << written;
  if (!c.plain) {
    // Double quotes are required, because YAML knows escapes such as \x01 in that style alone.
    EXPECT_EQ(written.front(), '"') << written;
  }
  EXPECT_EQ(ReadBack<std::string>(written), c.text) << written;
}

// Near misses that must stay bare. A colon or hash inside a word is no syntax without a space
// beside it, and neither is a dash followed by a letter. The id starting with 1e5e looks like a
// number only at first, and 1.2.3 is none. Backslashes and inner quotes are literal in a plain
// scalar.
INSTANTIATE_TEST_SUITE_P(Plain, YamlStringTest,
                         ::testing::Values(StringCase{"erase", true}, StringCase{"narrow corridor", true},
                                           StringCase{"virtualWall", true},
                                           StringCase{"12345678-1234-4234-8234-123456789012", true},
                                           StringCase{"0b5c1a2e-9f00-4c3e-8d2a-5e6f7a8b9c0d", true},
                                           StringCase{"1e5e0000-0000-4000-8000-000000000000", true},
                                           StringCase{"a:b", true}, StringCase{"a#b", true}, StringCase{"-x", true},
                                           StringCase{"x-", true}, StringCase{"区域 一", true},
                                           StringCase{"1.2.3", true}, StringCase{"yes please", true},
                                           StringCase{"back\\slash \"q\"", true}));

INSTANTIATE_TEST_SUITE_P(
    Quoted, YamlStringTest,
    ::testing::Values(
        StringCase{"", false}, StringCase{"true", false}, StringCase{"False", false}, StringCase{"no", false},
        StringCase{"ON", false}, StringCase{"y", false}, StringCase{"null", false}, StringCase{"~", false},
        StringCase{"<<", false}, StringCase{"123", false}, StringCase{"-7", false}, StringCase{"+1.5", false},
        StringCase{"1.", false}, StringCase{".5", false}, StringCase{"1e5", false}, StringCase{"6E-3", false},
        StringCase{"0x1F", false}, StringCase{"0o17", false}, StringCase{"0b101", false}, StringCase{"1_000", false},
        StringCase{"12:30", false}, StringCase{".inf", false}, StringCase{"-.Inf", false}, StringCase{".NaN", false},
        StringCase{"2024-01-02", false}, StringCase{"2024-01-02T10:00:00Z", false}, StringCase{" lead", false},
        StringCase{"trail ", false}, StringCase{"a: b", false}, StringCase{"a #b", false}, StringCase{"ends:", false},
        StringCase{"#c", false}, StringCase{"- x", false}, StringCase{"-", false}, StringCase{"? x", false},
        StringCase{": x", false}, StringCase{"[x]", false}, StringCase{"{x}", false}, StringCase{"*x", false},
        StringCase{"&x", false}, StringCase{"!x", false}, StringCase{"|x", false}, StringCase{">x", false},
        StringCase{"'x", false}, StringCase{"\"x\"", false}, StringCase{"%x", false}, StringCase{"@x", false},
        StringCase{"`x", false}, StringCase{",x", false}, StringCase{"---", false}, StringCase{"...", false},
        StringCase{"line\nbreak", false}, StringCase{"tab\there", false}, StringCase{"cr\r", false},
        StringCase{"nul\0x"s, false}, StringCase{"bell\x07", false}, StringCase{"nel\u0085", false},
        StringCase{"ls\u2028", false}, StringCase{"\ufeffbom", false}));

TEST(YamlStringTest, EscapesControlsAndReplacesInvalidUtf8) {
  EXPECT_EQ(YamlString("a\x01\x7f"), "\"a\\x01\\x7F\"");
  EXPECT_EQ(YamlString("ls\u2028"), "\"ls\\u2028\"");
  // The byte 0xFF cannot occur in UTF-8, so it becomes U+FFFD. Such input does not come back as it
  // was, and the next check expects the replacement character.
  EXPECT_EQ(YamlString("bad\xff"), "\"bad\\uFFFD\"");
  EXPECT_EQ(ReadBack<std::string>(YamlString("bad\xff")), "bad\uFFFD");
}

// Builds one tree with the shapes that affect layout: a mapping inside a sequence, a sequence
// inside a sequence, nested mappings, empty containers, null, and the keys y and "key: odd", which
// need quotes. Entries must come out in the order they are added here.
YamlNode Sample() {
  YamlNode item = YamlNode::Mapping();
  item.Add("x", YamlNode::Integer(1));
  item.Add("y", YamlNode::Sequence());
  item.Add("z", YamlNode::Sequence().Append(YamlNode::Integer(5)));
  YamlNode list = YamlNode::Sequence();
  list.Append(std::move(item));
  list.Append(YamlNode::Integer(2));
  list.Append(YamlNode::Sequence().Append(YamlNode::Integer(3)).Append(YamlNode::String("four")));
  YamlNode inner = YamlNode::Mapping();
  inner.Add("c", YamlNode::String("s t"));
  YamlNode map = YamlNode::Mapping();
  map.Add("b", std::move(inner));
  YamlNode document = YamlNode::Mapping();
  document.Add("a", YamlNode::Double(-0.5));
  document.Add("list", std::move(list));
  document.Add("map", std::move(map));
  document.Add("emptymap", YamlNode::Mapping());
  document.Add("emptylist", YamlNode::Sequence());
  document.Add("none", YamlNode::Null());
  document.Add("key: odd", YamlNode::String(""));
  return document;
}

// A block below a key starts at the next multiple of four: 4 under list, and 8 under z, which
// itself stands at column 6. The first entry of a collection inside a sequence shares the line of
// the dash, and its later entries align with it two columns further in. Keys follow the same
// quoting rules as values.
TEST(YamlEmitTest, BlockStyleWithFourSpaceIndent) {
  EXPECT_EQ(EmitYaml(Sample()),
            "a: -0.5\n"
            "list:\n"
            "    - x: 1\n"
            "      \"y\": []\n"
            "      z:\n"
            "        - 5\n"
            "    - 2\n"
            "    - - 3\n"
            "      - four\n"
            "map:\n"
            "    b:\n"
            "        c: s t\n"
            "emptymap: {}\n"
            "emptylist: []\n"
            "none: null\n"
            "\"key: odd\": \"\"\n");
}

TEST(YamlEmitTest, ReadsBackWithYamlCpp) {
  const YAML::Node node = YAML::Load(EmitYaml(Sample()));
  EXPECT_EQ(node["a"].as<double>(), -0.5);
  ASSERT_TRUE(node["list"].IsSequence());
  ASSERT_EQ(node["list"].size(), 3u);
  EXPECT_EQ(node["list"][0]["x"].as<int>(), 1);
  // The type is checked as well as the size, because yaml-cpp also reports size 0 for null and for
  // scalars.
  EXPECT_TRUE(node["list"][0]["y"].IsSequence());
  EXPECT_EQ(node["list"][0]["y"].size(), 0u);
  EXPECT_EQ(node["list"][0]["z"][0].as<int>(), 5);
  EXPECT_EQ(node["list"][1].as<int>(), 2);
  EXPECT_EQ(node["list"][2][1].as<std::string>(), "four");
  EXPECT_EQ(node["map"]["b"]["c"].as<std::string>(), "s t");
  EXPECT_TRUE(node["emptymap"].IsMap());
  EXPECT_EQ(node["emptymap"].size(), 0u);
  EXPECT_TRUE(node["none"].IsNull());
  EXPECT_EQ(node["key: odd"].as<std::string>(), "");
}

TEST(YamlEmitTest, TopLevelSequenceAndScalar) {
  // A root sequence starts at column 0, and empty containers use the flow form because a block
  // form would have nothing to show.
  EXPECT_EQ(EmitYaml(YamlNode::Sequence().Append(YamlNode::String("a")).Append(YamlNode::Mapping())), "- a\n- {}\n");
  EXPECT_EQ(EmitYaml(YamlNode::Sequence()), "[]\n");
  // Quoting holds at the root too; a bare true would be read as a boolean.
  EXPECT_EQ(EmitYaml(YamlNode::String("true")), "\"true\"\n");
}

}  // namespace
}  // namespace qv::taskmanager

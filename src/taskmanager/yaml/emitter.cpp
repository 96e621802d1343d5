/*
 * Turns a tree of YamlNode values into block-style YAML text. Scalars receive their final spelling
 * when their node is created, while mapping keys are spelled during writing. A string stays plain
 * only if it cannot be taken for another type or for syntax, and is double-quoted otherwise. The
 * writer recurses through Block, Entries and Items, and puts scalars and empty collections on the
 * current line.
 */
#include "taskmanager/yaml/emitter.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "messages/utf8.h"

namespace qv::taskmanager {
namespace {

using messages::DecodeUtf8;

constexpr int kIndent = 4;

// The shortest round-trip digits of a finite value: exponent form when the
// decimal exponent is below -4 or from 6 up, else plain.
template <typename Float>
std::string ShortestNumber(Float value) {
  // Handled first because to_chars would write "nan" and "inf", which YAML reads as strings.
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  // The shortest scientific form of a double takes at most 24 characters, so the conversion cannot
  // run out of room.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, result.ptr - buffer);  // "-d.ddde+XX"
  const std::size_t e = text.find('e');
  const bool negative = text.front() == '-';
  // Separates digits from scale: 1234.5 arrives as "1.2345e+03" and leaves digits "12345" and
  // exponent 3.
  std::string digits;
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  std::string out = negative ? "-" : "";
  // 123456 has exponent 5 and stays plain, while 1000000 becomes "1e+06". Likewise 0.0001 stays
  // plain and 0.00001 becomes "1e-05".
  if (exponent < -4 || exponent >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) absl::StrAppend(&out, ".", digits.substr(1));
    absl::StrAppend(&out, exponent < 0 ? "e-" : "e+", absl::StrFormat("%02d", std::abs(exponent)));
  } else if (exponent < 0) {
    // For 0.00125 the digits are "125" and the exponent is -3, so two zeros go between the point
    // and the digits.
    absl::StrAppend(&out, "0.", std::string(-exponent - 1, '0'), digits);
  } else {
    const std::size_t integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
      // Zeros fill the missing integer places: 1500 has digits "15" and needs four places. No
      // decimal point is added to a whole number.
      absl::StrAppend(&out, digits, std::string(integer_digits - digits.size(), '0'));
    } else {
      // With exponent 3, "12345" is split after four digits into "1234.5".
      absl::StrAppend(&out, digits.substr(0, integer_digits), ".", digits.substr(integer_digits));
    }
  }
  return out;
}

// Characters that a plain scalar cannot hold: controls, line breaks and the
// non-printable code points.
bool NeedsEscape(char32_t code) {
  // Tab and line feed fall under the first range, so text holding them is never plain.
  return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
         code == 0xFEFF || code == 0xFFFE || code == 0xFFFF;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllOf(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// Null, boolean and merge words of YAML 1.1 and 1.2.
bool IsReservedWord(std::string_view text) {
  static constexpr std::string_view kWords[] = {
      "~",   "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "y",   "Y",   "yes", "Yes",
      "YES", "n",    "N",    "no",   "No",   "NO",   "on",   "On",    "ON",    "off",   "Off", "OFF", "<<",  "="};
  for (std::string_view word : kWords) {
    if (text == word) return true;
  }
  return false;
}

// Integers and floats of YAML 1.1 and 1.2: decimal with "_" and ":" groups,
// fractions and exponents, 0x / 0o / 0b forms, infinities and NaN.
bool LooksNumeric(std::string_view text) {
  // Drops one sign, so that "-.inf" and "-0x1F" are recognised too.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  for (std::string_view word : {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"}) {
    if (text == word) return true;
  }
  if (text.size() > 2 && text[0] == '0') {
    const std::string_view rest = text.substr(2);
    if (text[1] == 'x') return AllOf(rest, "0123456789abcdefABCDEF_");
    if (text[1] == 'o') return AllOf(rest, "01234567_");
    if (text[1] == 'b') return AllOf(rest, "01_");
  }
  std::size_t i = 0;
  // Separators alone make no number: "_" and ":" stay text, while "1_000" and "12:30:45" count as
  // numeric.
  bool digits = false;
  while (i < text.size() && (IsDigit(text[i]) || text[i] == '_' || text[i] == ':')) digits |= IsDigit(text[i++]);
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && (IsDigit(text[i]) || text[i] == '_')) digits |= IsDigit(text[i++]);
  }
  if (!digits) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An exponent mark without digits, as in "1e" or "1e+", is not a number.
    if (i == text.size()) return false;
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  // Leftover characters mean text: "1.2.3" stops at the second point and may stay plain.
  return i == text.size();
}

// "2001-12-14" and the timestamps that begin like it.
bool LooksLikeDate(std::string_view text) {
  // The length test guards the reads of positions 4 and 5. Only the beginning is compared, so
  // "2001-1x" is quoted as well.
  return text.size() >= 6 && AllOf(text.substr(0, 4), "0123456789") && text[4] == '-' && IsDigit(text[5]);
}

bool CanBePlain(std::string_view text) {
  if (text.empty() || IsReservedWord(text) || LooksNumeric(text) || LooksLikeDate(text)) return false;
  // A reader would strip outer spaces, and a closing colon would turn the text into a mapping key.
  if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') return false;
  if (std::string_view(",[]{}#&*!|>'\"%@`").find(text.front()) != std::string_view::npos) return false;
  // These three are syntax only when alone or before a space: "-x" may stay plain, "- x" may not.
  if ((text.front() == '-' || text.front() == '?' || text.front() == ':') && (text.size() == 1 || text[1] == ' ')) {
    return false;
  }
  if (text.starts_with("---") || text.starts_with("...")) return false;
  // The space matters in both patterns, so "a:b" and "a#b" can stay plain.
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < text.size();) {
    const auto [code, length] = DecodeUtf8(text.substr(i));
    // Length 0 marks bytes that do not decode. Stopping here also prevents an endless loop, since
    // i would not advance.
    if (length == 0 || NeedsEscape(code)) return false;
    i += length;
  }
  return true;
}

std::string DoubleQuoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto [code, length] = DecodeUtf8(text.substr(i));
    if (length == 0) {
      // Steps over one bad byte and writes a replacement character for it, so the loop advances
      // and the output stays valid UTF-8.
      length = 1;
      out += "\\uFFFD";
    } else if (code == '"' || code == '\\') {
      out += '\\';
      out += text[i];
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\r') {
      out += "\\r";
    } else if (NeedsEscape(code)) {
      // Four hex digits are enough for the longer form, as NeedsEscape accepts nothing above
      // 0xFFFF.
      out += code < 0x100 ? absl::StrFormat("\\x%02X", static_cast<unsigned>(code))
                          : absl::StrFormat("\\u%04X", static_cast<unsigned>(code));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += "\"";
  return out;
}

}  // namespace

// Collects the output of one document. Write moves the text out at the end, so each document takes
// a new writer.
class YamlWriter {
 public:
  std::string Write(const YamlNode& document) {
    if (IsInline(document)) {
      Line(Inline(document));
    } else if (document.kind_ == YamlNode::Kind::kMapping) {
      Entries(document, 0, false);
    } else {
      Items(document, 0, false);
    }
    return std::move(out_);
  }

 private:
  // Items of both collection kinds are in items_, so one test finds empty sequences and mappings.
  static bool IsInline(const YamlNode& node) { return node.kind_ == YamlNode::Kind::kScalar || node.items_.empty(); }

  static std::string Inline(const YamlNode& node) {
    switch (node.kind_) {
      case YamlNode::Kind::kScalar: return node.scalar_;
      case YamlNode::Kind::kSequence: return "[]";
      case YamlNode::Kind::kMapping: return "{}";
    }
    return "";
  }

  // The indentation of a collection nested under a mapping key: the next
  // multiple of four.
  static int Nested(int indent) { return (indent + kIndent) / kIndent * kIndent; }

  void Line(std::string_view text) {
    out_.append(text);
    out_ += '\n';
  }

  // `inline_first`: the first line continues after a sequence item's "- ".
  void Start(int indent, bool& inline_first) {
    if (!inline_first) out_.append(indent, ' ');
    // Cleared through the reference, so that only the first entry of a block skips its
    // indentation.
    inline_first = false;
  }

  // Writes entries in the order they were added and does not merge duplicate keys.
  void Entries(const YamlNode& mapping, int indent, bool inline_first) {
    for (std::size_t i = 0; i < mapping.items_.size(); ++i) {
      Start(indent, inline_first);
      const YamlNode& value = mapping.items_[i];
      out_ += YamlString(mapping.keys_[i]);
      out_ += ":";
      if (IsInline(value)) {
        // The space belongs to the inline value, which leaves no trailing blank when a nested
        // block follows.
        Line(absl::StrCat(" ", Inline(value)));
        continue;
      }
      Line("");
      // Indentation goes to the next multiple of four: 0 leads to 4, and a mapping inside a
      // sequence item at 2 also leads to 4.
      Block(value, Nested(indent), false);
    }
  }

  void Items(const YamlNode& sequence, int indent, bool inline_first) {
    for (const YamlNode& item : sequence.items_) {
      Start(indent, inline_first);
      out_ += "- ";
      if (IsInline(item)) {
        Line(Inline(item));
        continue;
      }
      // "- " takes two columns, so the item's later lines are indented by two more to line up with
      // its first. A sequence at 4 continues its items at 6.
      Block(item, indent + 2, true);
    }
  }

  // Expects a collection with items; callers write everything else inline before they get here.
  void Block(const YamlNode& node, int indent, bool inline_first) {
    if (node.kind_ == YamlNode::Kind::kMapping) {
      Entries(node, indent, inline_first);
    } else {
      Items(node, indent, inline_first);
    }
  }

  std::string out_;
};

YamlNode YamlNode::Null() {
  YamlNode node;
  // Set directly, because String("null") would come out quoted.
  node.scalar_ = "null";
  return node;
}

YamlNode YamlNode::String(std::string_view text) {
  YamlNode node;
  node.scalar_ = YamlString(text);
  return node;
}

YamlNode YamlNode::Integer(std::int64_t value) {
  YamlNode node;
  node.scalar_ = absl::StrCat(value);
  return node;
}

YamlNode YamlNode::Float(float value) {
  YamlNode node;
  // Keeps float precision: 0.1f gives "0.1", whereas widening it to double first would give
  // "0.10000000149011612".
  node.scalar_ = YamlFloat(value);
  return node;
}

YamlNode YamlNode::Double(double value) {
  YamlNode node;
  node.scalar_ = YamlDouble(value);
  return node;
}

YamlNode YamlNode::Sequence() {
  YamlNode node;
  node.kind_ = Kind::kSequence;
  return node;
}

YamlNode YamlNode::Mapping() {
  YamlNode node;
  node.kind_ = Kind::kMapping;
  return node;
}

YamlNode& YamlNode::Append(YamlNode item) {
  // For sequences only: on a mapping, an item without a key would break the pairing that Entries
  // relies on.
  items_.push_back(std::move(item));
  return *this;
}

YamlNode& YamlNode::Add(std::string key, YamlNode value) {
  // Key and value are added together, so that equal indexes in keys_ and items_ belong to one
  // entry.
  keys_.push_back(std::move(key));
  items_.push_back(std::move(value));
  return *this;
}

std::string EmitYaml(const YamlNode& document) { return YamlWriter().Write(document); }

std::string YamlDouble(double value) { return ShortestNumber(value); }
std::string YamlFloat(float value) { return ShortestNumber(value); }

std::string YamlString(std::string_view text) { return CanBePlain(text) ? std::string(text) : DoubleQuoted(text); }

}  // namespace qv::taskmanager

/*
 * Walks JSON text with a single cursor, checking the grammar as it goes and building no tree. A
 * caller peeks at the kind of the next value and then calls the matching read or begin step; the
 * steps for members and elements handle commas, colons and closing brackets. Read steps rely on
 * that Peek, which also skips the white space before the value. All steps share the cursor, the
 * nesting depth and the first error recorded, which JsonSyntaxError later turns into a status.
 * SkipValue drives the same steps itself to pass over a whole value.
 */
#include "messages/json_scanner.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "messages/utf8.h"

namespace qv::messages {

const char* JsonKindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::kObject: return "object";
    case JsonKind::kArray: return "array";
    case JsonKind::kString: return "string";
    case JsonKind::kNumber: return "number";
    case JsonKind::kBoolean: return "boolean";
    case JsonKind::kNull: return "null";
  }
  return "value";
}

namespace {

double ReadDouble(std::string_view text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // "1e400" becomes infinity, which ReadNumber refuses, while "1e-400" becomes zero or a tiny
  // value and is accepted. The copy is needed because strtod wants a terminated string and the
  // view ends in the middle of the text.
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone here; strtod gives the infinity or
    // the tiny value.
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  return value;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

JsonScanner::JsonScanner(std::string_view text) : text_(text) {
  // The mark is stepped over, not cut off, so offsets in errors still count from the start of the
  // caller's text.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

void JsonScanner::SkipSpace() {
  while (pos_ < text_.size() && IsJsonSpace(text_[pos_])) ++pos_;
}

// Keeps only the first error and always returns false, so a step can end with `return Fail(...)`.
// At the end of the text `what` is not used, which is why callers that can only fail there pass an
// empty one. For {"a" 1} the result is: expected ':' at offset 5 ('1').
bool JsonScanner::Fail(std::string_view what) {
  if (error_.empty()) {
    if (pos_ >= text_.size()) {
      error_ = absl::StrCat("unexpected end of text at offset ", pos_);
    } else {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      const std::string seen = c >= 0x20 && c < 0x7F ? absl::StrFormat("'%c'", c) : absl::StrFormat("byte 0x%02X", c);
      error_ = absl::StrCat(absl::string_view(what.data(), what.size()), " at offset ", pos_, " (", seen, ")");
    }
  }
  return false;
}

// Does not skip white space; a caller that allows it calls SkipSpace first.
bool JsonScanner::Expect(char c) {
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  return Fail(std::string("expected '") + c + "'");
}

// Judges by the first character alone and does not consume it. A word such as "nul" still passes
// as kNull here and fails in ReadLiteral.
bool JsonScanner::Peek(JsonKind* kind) {
  SkipSpace();
  if (pos_ >= text_.size()) return Fail("");
  switch (text_[pos_]) {
    case '{': *kind = JsonKind::kObject; return true;
    case '[': *kind = JsonKind::kArray; return true;
    case '"': *kind = JsonKind::kString; return true;
    case 't':
    case 'f': *kind = JsonKind::kBoolean; return true;
    case 'n': *kind = JsonKind::kNull; return true;
    default:
      if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) {
        *kind = JsonKind::kNumber;
        return true;
      }
      return Fail("expected a value");
  }
}

bool JsonScanner::Enter(char open) {
  if (!Expect(open)) return false;
  if (++depth_ > kMaxJsonDepth) {
    // Step back so that the error points at the bracket that went too deep. The 512th level is
    // still accepted and the 513th fails.
    --pos_;
    return Fail(absl::StrCat("nesting deeper than ", kMaxJsonDepth, " levels"));
  }
  return true;
}

bool JsonScanner::BeginObject() { return Enter('{'); }
bool JsonScanner::BeginArray() { return Enter('['); }

// Consumes the closing character if it comes next. At the end of the text *more is set to true, so
// that the caller's next step runs into the end and reports it.
void JsonScanner::Leave(char close, bool* more) {
  SkipSpace();
  *more = !(pos_ < text_.size() && text_[pos_] == close);
  if (!*more) {
    ++pos_;
    --depth_;
  }
}

bool JsonScanner::NextMember(bool first, bool* more, std::string_view* key, std::string* scratch) {
  Leave('}', more);
  if (!*more) return true;
  if (!first) {
    if (!Expect(',')) return false;
    SkipSpace();
  }
  // A closing brace is only looked for before the comma, so the trailing comma in {"a":1,} fails
  // here.
  if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a key");
  if (!ReadQuoted(key, scratch)) return false;
  SkipSpace();
  return Expect(':');
}

bool JsonScanner::NextElement(bool first, bool* more) {
  Leave(']', more);
  // No check of what follows the comma is made here: in [1,] the caller's Peek meets the bracket
  // and fails.
  if (!*more || first) return true;
  return Expect(',');
}

bool JsonScanner::ReadHex4(char32_t* unit) {
  // Moving to the end makes Fail report the end of the text instead of a wrong digit. The
  // subtraction cannot wrap, as the cursor never passes the end.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return Fail("");
  }
  *unit = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    const char c = text_[pos_];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return Fail("expected a hex digit in \\u escape");
    }
    *unit = (*unit << 4) | static_cast<char32_t>(digit);
  }
  return true;
}

// Starts at the backslash and ends after the escape, appending the decoded character to `out`
// unless that is null.
bool JsonScanner::ReadEscape(std::string* out) {
  ++pos_;  // the backslash
  if (pos_ >= text_.size()) return Fail("");
  const char c = text_[pos_];
  char plain;
  switch (c) {
    case '"':
    case '\\':
    case '/': plain = c; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      ++pos_;
      // The cursor is past the "u", so two back is the backslash; surrogate errors point there
      // rather than behind the digits.
      const std::size_t start = pos_ - 2;
      char32_t code;
      if (!ReadHex4(&code)) return false;
      if (out == nullptr) return true;  // not decoded: the halves need not pair
      if (code >= 0xDC00 && code <= 0xDFFF) {
        pos_ = start;
        return Fail("lone low surrogate escape");
      }
      if (code >= 0xD800 && code <= 0xDBFF) {
        char32_t low = 0;
        if (text_.substr(pos_, 2) != "\\u") {
          pos_ = start;
          return Fail("high surrogate escape without its low half");
        }
        pos_ += 2;
        if (!ReadHex4(&low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) {
          pos_ = start;
          return Fail("high surrogate escape without its low half");
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      AppendUtf8(*out, code);
      return true;
    }
    default: return Fail("invalid escape");
  }
  if (out != nullptr) out->push_back(plain);
  ++pos_;
  return true;
}

// Without escapes the view points straight into the text and nothing is copied. With escapes the
// pieces gather in `scratch`: for a\nb it takes "a", then the newline, and "b" at the closing
// quote. The view is then valid only until `scratch` changes.
bool JsonScanner::ReadQuoted(std::string_view* view, std::string* scratch) {
  ++pos_;                  // the opening quote
  std::size_t run = pos_;  // start of the bytes not yet copied to `scratch`
  bool escaped = false;
  while (pos_ < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (escaped) {
        scratch->append(text_.data() + run, pos_ - run);
        *view = *scratch;
      } else {
        *view = text_.substr(run, pos_ - run);
      }
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (scratch != nullptr) {
        // Cleared at the first escape only, as callers reuse the string and it may hold an earlier
        // key; later escapes must keep what was gathered so far.
        if (!escaped) scratch->clear();
        escaped = true;
        scratch->append(text_.data() + run, pos_ - run);
      }
      if (!ReadEscape(scratch)) return false;
      run = pos_;
    } else if (c < 0x20) {
      return Fail("control character in string");
    } else if (c < 0x80) {
      ++pos_;
    } else {
      // Steps over a whole character at a time, so a sequence cut short or badly formed is caught
      // at its first byte. A length of 0 marks it as invalid.
      const std::size_t length = DecodeUtf8(text_.substr(pos_)).second;
      if (length == 0) return Fail("invalid UTF-8 in string");
      pos_ += length;
    }
  }
  return Fail("");
}

bool JsonScanner::ReadString(std::string* out) {
  std::string_view view;
  if (!ReadQuoted(&view, out)) return false;
  // With escapes the text was decoded into *out already.
  if (view.data() != out->data()) out->assign(view);
  return true;
}

bool JsonScanner::ReadNumber(JsonNumber* number) {
  const std::size_t start = pos_;
  const auto digit_at = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  const auto digits = [&] {
    if (!digit_at()) return Fail("expected a digit");
    while (digit_at()) ++pos_;
    return true;
  };
  *number = JsonNumber{};
  number->negative = pos_ < text_.size() && text_[pos_] == '-';
  if (number->negative) ++pos_;
  bool overflow = false;
  // A leading zero stands alone. In "012" the number ends after the 0, and the step that follows
  // fails at the 1.
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else {
    if (!digit_at()) return Fail("expected a digit");
    for (; digit_at(); ++pos_) {
      const uint64_t d = static_cast<uint64_t>(text_[pos_] - '0');
      // Tests before multiplying whether magnitude * 10 + d would pass UINT64_MAX.
      // 18446744073709551615 gets through; with a last digit of 6 the limit drops to
      // 1844674407370955160, below the 1844674407370955161 gathered so far, and overflow is set.
      // The digits are still consumed, and the wrapped magnitude is dropped below.
      if (number->magnitude > (UINT64_MAX - d) / 10) overflow = true;
      number->magnitude = number->magnitude * 10 + d;
    }
  }
  bool integral = true;  // no fraction and no exponent
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    integral = false;
    if (!digits()) return false;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    integral = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits()) return false;
  }
  // A negative number may reach 2^63, the magnitude of the smallest int64_t.
  // "-9223372036854775809" does not fit and is kept only as a double.
  number->fits = integral && !overflow && (!number->negative || number->magnitude <= (uint64_t{1} << 63));
  number->text = text_.substr(start, pos_ - start);
  if (number->fits) {
    // "-0" is a negative zero.
    number->value = number->negative ? -static_cast<double>(number->magnitude) : static_cast<double>(number->magnitude);
  } else {
    number->magnitude = 0;
    number->value = ReadDouble(number->text);
    if (!std::isfinite(number->value)) {
      // Back to the first character, so that the error names the number and not what follows it.
      pos_ = start;
      return Fail("number beyond the range of a double");
    }
  }
  return true;
}

bool JsonScanner::ReadLiteral(std::string_view word) {
  // On a mismatch the cursor stays at the first letter. Letters after a complete word, as in
  // "truex", are left for the next step to refuse.
  if (text_.substr(pos_, word.size()) != word) return Fail("invalid literal");
  pos_ += word.size();
  return true;
}

bool JsonScanner::ReadBoolean(bool* value) {
  *value = pos_ < text_.size() && text_[pos_] == 't';
  return ReadLiteral(*value ? "true" : "false");
}

bool JsonScanner::ReadNull() { return ReadLiteral("null"); }

// Keeps its own stack of expected closing characters instead of recursing. For [1,{"a":2}] the
// stack grows to "]}" and shrinks again as each container closes, and the value is done when it is
// empty.
bool JsonScanner::SkipValue() {
  std::string open;  // the containers entered here, innermost last
  std::string scratch;
  bool first = false;
  for (;;) {
    JsonKind kind;
    if (!Peek(&kind)) return false;
    bool ok = true;
    switch (kind) {
      case JsonKind::kObject:
        ok = BeginObject();
        open.push_back('}');
        break;
      case JsonKind::kArray:
        ok = BeginArray();
        open.push_back(']');
        break;
      case JsonKind::kString: {
        std::string_view ignored;
        // Decoding into `scratch`, though the result is dropped, makes the surrogate checks in
        // ReadEscape apply to skipped strings as well.
        ok = ReadQuoted(&ignored, &scratch);
        break;
      }
      case JsonKind::kNumber: {
        JsonNumber ignored;
        ok = ReadNumber(&ignored);
        break;
      }
      case JsonKind::kBoolean: {
        bool ignored;
        ok = ReadBoolean(&ignored);
        break;
      }
      case JsonKind::kNull: ok = ReadNull(); break;
    }
    if (!ok) return false;
    // True only right after entering a container, where no comma may be expected yet; an empty
    // container is closed by the first pass of the loop below.
    first = kind == JsonKind::kObject || kind == JsonKind::kArray;
    // Move to the next value to pass over, closing finished containers.
    for (;;) {
      if (open.empty()) return true;
      bool more;
      std::string_view key;
      ok = open.back() == '}' ? NextMember(first, &more, &key, &scratch) : NextElement(first, &more);
      if (!ok) return false;
      // Once an inner container closes, the outer one has had at least that value, so its next
      // step must ask for a comma.
      first = false;
      if (more) break;
      open.pop_back();
    }
  }
}

bool JsonScanner::SkipRawString(std::string_view* raw) {
  const std::size_t start = pos_;
  std::string_view unused;
  // The null scratch turns decoding off, so an escape with an unpaired surrogate half is passed
  // over here, where ReadString would fail.
  if (!ReadQuoted(&unused, nullptr)) return false;
  *raw = text_.substr(start, pos_ - start);
  return true;
}

std::string_view JsonScanner::SkipRest() {
  SkipSpace();
  std::string_view rest = text_.substr(pos_);
  // With the cursor at the end, a later AtEnd succeeds whatever the rest contained.
  pos_ = text_.size();
  while (!rest.empty() && IsJsonSpace(rest.back())) rest.remove_suffix(1);
  return rest;
}

// Call only after a step has failed; before that error() is empty and the message would give no
// reason.
absl::Status JsonSyntaxError(const JsonScanner& scanner) {
  return absl::InvalidArgumentError(absl::StrCat("json: invalid JSON text: ", scanner.error()));
}

absl::Status JsonKindError(JsonKind kind, std::string_view what) {
  return absl::InvalidArgumentError(absl::StrCat("json: cannot unmarshal ", JsonKindName(kind), " into ",
                                                 absl::string_view(what.data(), what.size())));
}

bool JsonScanner::AtEnd() {
  SkipSpace();
  // Leftover text is recorded as an error, so callers can go straight on to JsonSyntaxError.
  return pos_ == text_.size() || Fail("text after the value");
}

}  // namespace qv::messages

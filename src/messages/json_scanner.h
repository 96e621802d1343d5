#pragma once
// A single-pass reader of JSON text, one value or one structural step at a
// time, with no document tree. It accepts exactly RFC 8259 JSON (strict
// number grammar, well-formed UTF-8, paired surrogate escapes) plus one
// leading byte-order mark, and limits nesting to kMaxJsonDepth levels. A
// number beyond the range of a double is malformed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::messages {

inline constexpr int kMaxJsonDepth = 512;

enum class JsonKind { kObject, kArray, kString, kNumber, kBoolean, kNull };

// The name of a kind in error texts: "object", "number", "boolean", ...
const char* JsonKindName(JsonKind kind);

struct JsonNumber {
  std::string_view text;
  bool negative = false;
  bool fits = false;       // no fraction or exponent, and within int64 when negative, uint64 otherwise
  uint64_t magnitude = 0;  // when `fits`
  // Whole numbers that fit convert as integers ("-0" gives 0), others are
  // read from the text; always finite.
  double value = 0;
};

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text);

  // Each step returns false on malformed text, after which error() tells why
  // and no further step may be taken.

  // The kind of the value at the cursor, after white space.
  bool Peek(JsonKind* kind);

  // Enters the object or array at the cursor.
  bool BeginObject();
  bool BeginArray();
  // Moves to the next member: reads its key and the colon, or consumes the
  // closing brace and sets *more to false. `first` is true for the first call
  // after BeginObject. `scratch` holds the key when it has escapes.
  bool NextMember(bool first, bool* more, std::string_view* key, std::string* scratch);
  // Moves to the next element, or consumes the closing bracket.
  bool NextElement(bool first, bool* more);

  // Reads the value at the cursor, of the kind Peek gave.
  bool ReadString(std::string* out);  // sets *out to the decoded text
  bool ReadNumber(JsonNumber* number);
  bool ReadBoolean(bool* value);
  bool ReadNull();
  // Passes over one whole value of any kind.
  bool SkipValue();
  // Passes over the string at the cursor as written, without decoding it:
  // its escapes must be complete, but \u escapes need not pair their
  // surrogate halves. Sets *raw to its text, quotes and escapes included.
  bool SkipRawString(std::string_view* raw);
  // Passes over all the text left, well-formed or not, and gives it without
  // the white space around it.
  std::string_view SkipRest();
  // Only white space is left.
  bool AtEnd();

  std::size_t offset() const { return pos_; }
  // The objects and arrays entered and not yet left: 0 at the top level.
  int depth() const { return depth_; }
  std::string_view text() const { return text_; }
  const std::string& error() const { return error_; }

 private:
  void SkipSpace();
  bool Fail(std::string_view what);
  bool Expect(char c);
  bool Enter(char open);
  bool ReadLiteral(std::string_view word);
  // A null `scratch` (or `out`) passes over the string without decoding
  // it; *view is then of no use.
  bool ReadQuoted(std::string_view* view, std::string* scratch);
  void Leave(char close, bool* more);
  bool ReadEscape(std::string* out);
  bool ReadHex4(char32_t* unit);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

// The reader's error for malformed text, after a failed step of `scanner`.
absl::Status JsonSyntaxError(const JsonScanner& scanner);

// "json: cannot unmarshal <kind> into <what>", for a value of the wrong kind.
absl::Status JsonKindError(JsonKind kind, std::string_view what);

}  // namespace qv::messages

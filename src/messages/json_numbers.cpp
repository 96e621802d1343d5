/*
 * Formats numbers and strings as JSON tokens. Both number functions choose plain or exponent
 * notation by magnitude and share one shortest-digits formatter. The string function works through
 * the text byte by byte for ASCII and by whole UTF-8 sequences above that.
 */
#include "messages/json_numbers.h"

#include <charconv>
#include <cmath>

#include "messages/utf8.h"

namespace qv::messages {
namespace {

// Without a precision, to_chars gives the fewest digits that read back as the same Float, so float
// and double need their own instantiations. In the ranges the callers choose, the longest text is
// about 25 characters, well within the buffer.
template <typename Float>
std::string FormatShortest(Float value, bool exponent_form) {
  char buffer[64];
  const auto format = exponent_form ? std::chars_format::scientific : std::chars_format::fixed;
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  std::string text(buffer, result.ptr);
  // "1e-07" is written "1e-7"; positive exponents keep their form ("1e+21").
  const size_t n = text.size();
  // Only a padded single digit matches: "1e-10" has '1' in that place, and in "1e-100" the 'e'
  // sits one character further left.
  if (exponent_form && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  return text;
}

}  // namespace

std::string FormatJsonDouble(double value) {
  const double magnitude = std::fabs(value);
  // 0.000001 stays plain, while 1e21 becomes "1e+21". Zero is excluded because it lies below the
  // lower bound and would come out as "0e+00".
  return FormatShortest(value, magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21));
}

std::string FormatJsonFloat(float value) {
  const float magnitude = std::fabs(value);
  // The bounds are floats on purpose: 1e-6f is slightly less than the double 1e-6, so a double
  // comparison would move it to exponent form.
  return FormatShortest(value, magnitude != 0 && (magnitude < 1e-6f || magnitude >= 1e21f));
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const size_t length = DecodeUtf8(text.substr(i)).second;
    // A length of 0 is taken as a malformed sequence. Stepping one byte keeps the loop moving, and
    // each such byte gets its own replacement character.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    // U+2028 and U+2029 are legal in JSON strings but were line ends in older JavaScript literals,
    // so they are escaped.
    if (sequence == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (sequence == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out.append(sequence);
    }
    i += length;
  }
  out.push_back('"');
}

}  // namespace qv::messages

#pragma once
// Number and string spellings of the JSON text form.
#include <string>
#include <string_view>

namespace qv::messages {

// Shortest text that reads back to the same value, in ECMAScript notation:
// plain, except exponent notation below 1e-6 and from 1e21 up.
std::string FormatJsonDouble(double value);
std::string FormatJsonFloat(float value);

// Appends `text` as a quoted JSON string. Besides what JSON requires, "<",
// ">", "&", U+2028 and U+2029 are escaped, and invalid UTF-8 becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace qv::messages

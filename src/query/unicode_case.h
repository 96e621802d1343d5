#pragma once
// The simple Unicode case mappings (one code point to one, as UnicodeData
// gives them: U+212A KELVIN SIGN lowers to k, U+0130 to i, U+0131 uppers to
// I), applied to UTF-8 text. Bytes that are not valid UTF-8 stay as they are.
#include <string>
#include <string_view>

namespace qv::query {

std::string ToLowerUnicode(std::string_view text);
std::string ToUpperUnicode(std::string_view text);

}  // namespace qv::query

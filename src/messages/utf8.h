#pragma once
// UTF-8 decoding shared by the text emitters (JSON, YAML, journal fields),
// and encoding for the JSON reader.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace qv::messages {

// The code point of the valid UTF-8 sequence at the start of `text` and its
// length in bytes; {0, 0} for an empty text or an invalid sequence (a stray
// continuation byte, an overlong form, a surrogate, a cut-off sequence).
std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view text);

// Appends the UTF-8 form of `code`, a code point that is not a surrogate.
void AppendUtf8(std::string& out, char32_t code);

}  // namespace qv::messages

#pragma once
// UTF-8 decoding shared by the text emitters (JSON, YAML, journal fields).
#include <cstddef>
#include <string_view>
#include <utility>

namespace qv::messages {

// The code point of the valid UTF-8 sequence at the start of `text` and its
// length in bytes; {0, 0} for an empty text or an invalid sequence (a stray
// continuation byte, an overlong form, a surrogate, a cut-off sequence).
std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view text);

}  // namespace qv::messages

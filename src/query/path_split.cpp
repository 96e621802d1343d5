/*
 * Cuts a text into segments that are views into it, so the text must outlive the result.
 */
#include "query/path_split.h"

#include "messages/utf8.h"

namespace qv::query {

std::vector<std::string_view> SplitPath(std::string_view text, absl::Span<const std::string_view> delimiters) {
  const std::string_view delimiter = delimiters.empty() ? std::string_view(".") : delimiters.front();
  std::vector<std::string_view> segments;
  if (delimiter.empty()) {
    while (!text.empty()) {
      // An invalid byte decodes with length 0; taking at least 1 keeps the loop moving.
      const std::size_t length = std::max<std::size_t>(messages::DecodeUtf8(text).second, 1);
      segments.push_back(text.substr(0, length));
      text.remove_prefix(length);
    }
    return segments;
  }
  for (;;) {
    const std::size_t at = text.find(delimiter);
    // With npos this takes the whole rest, so "a." ends with an empty segment.
    segments.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return segments;
    text.remove_prefix(at + delimiter.size());
  }
}

}  // namespace qv::query

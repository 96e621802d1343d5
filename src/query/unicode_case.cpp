#include "query/unicode_case.h"

#include <locale.h>
#include <wctype.h>

#include "absl/strings/ascii.h"
#include "messages/utf8.h"

namespace qv::query {
namespace {

// The C library's tables of the C.UTF-8 locale, which every Debian system
// has (libc-bin), independent of the process's own locale. Without it only
// ASCII letters change.
locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

template <typename Map>
std::string MapCase(std::string_view text, char (*ascii)(unsigned char), Map map) {
  std::string out;
  out.reserve(text.size());
  const locale_t locale = UnicodeLocale();
  while (!text.empty()) {
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
      out.push_back(ascii(lead));
      text.remove_prefix(1);
      continue;
    }
    const auto [code, length] = messages::DecodeUtf8(text);
    if (length == 0) {
      out.push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    const wint_t mapped = locale == nullptr ? code : map(static_cast<wint_t>(code), locale);
    messages::AppendUtf8(out, static_cast<char32_t>(mapped));
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::string ToLowerUnicode(std::string_view text) { return MapCase(text, &absl::ascii_tolower, &towlower_l); }

std::string ToUpperUnicode(std::string_view text) { return MapCase(text, &absl::ascii_toupper, &towupper_l); }

}  // namespace qv::query

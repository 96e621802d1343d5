/*
 * Turns a log entry into text that ends in a newline, in either of two layouts. The custom layout
 * stamps its own clock reading and a running number, and shows only the call site out of the
 * fields. The text layout writes name=value pairs through AppendPair, which quotes what
 * IsPlainWord rejects.
 */
#include "support/log_format.h"

#include <string_view>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_format.h"

namespace qv::support {
namespace {

std::string LevelWord(Level level) {
  // LevelName gives "warning", which would come out as WARNING; this layout uses the shorter word.
  if (level == Level::kWarning) return "WARN";
  return absl::AsciiStrToUpper(std::string(LevelName(level)));
}

constexpr std::string_view kPlainMarks = "-._/@^+";

bool IsPlainWord(std::string_view text) {
  // An empty value is not plain, so it shows as name="" and not as a bare name=.
  if (text.empty()) return false;
  for (const char c : text) {
    const bool plain = absl::ascii_isalnum(static_cast<unsigned char>(c)) || kPlainMarks.find(c) != kPlainMarks.npos;
    if (!plain) return false;
  }
  return true;
}

void AppendPair(std::string& out, std::string_view name, std::string_view value) {
  if (!out.empty()) out.push_back(' ');
  out.append(name).append("=");
  if (IsPlainWord(value)) {
    out.append(value);
  } else {
    // CEscape turns a newline into \n and a quote into \", so a value cannot break the line or end
    // its quotes early.
    out.append("\"").append(absl::CEscape(absl::string_view(value.data(), value.size()))).append("\"");
  }
}

}  // namespace

CustomFormatter::CustomFormatter() : CustomFormatter([] { return absl::Now(); }, absl::LocalTimeZone()) {}

CustomFormatter::CustomFormatter(Clock now, absl::TimeZone zone) : now_(std::move(now)), zone_(zone) {}

std::string CustomFormatter::Format(const Entry& entry) {
  const std::string level = LevelWord(entry.level);
  const auto file = entry.fields.find(kCodeFile);
  const auto line = entry.fields.find(kCodeLine);
  // %E*S gives the fraction without trailing zeros, and no point on the second.
  const std::string time = absl::FormatTime("%Y-%m-%d %H:%M:%E*S", now_(), zone_);
  // fetch_add returns the count before the addition, so the first entry gets 0 + 1 = 1.
  const int32_t sequence = counter_.fetch_add(1) + 1;
  if (file != entry.fields.end() && line != entry.fields.end()) {
    return absl::StrFormat("%s %d [%s] %s %s:%s\n", time, sequence, level, entry.message, file->second, line->second);
  }
  return absl::StrFormat("%s %d [%s] %s\n", time, sequence, level, entry.message);
}

std::string TextFormatter::Format(const Entry& entry) {
  std::string out;
  AppendPair(out, "time", absl::FormatTime(absl::RFC3339_sec, entry.time, absl::LocalTimeZone()));
  AppendPair(out, "level", LevelName(entry.level));
  AppendPair(out, "msg", entry.message);
  for (const auto& [name, value] : entry.fields) AppendPair(out, name, value);
  out.push_back('\n');
  return out;
}

}  // namespace qv::support

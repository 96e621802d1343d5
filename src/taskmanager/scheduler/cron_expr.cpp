/*
 * Turns the text of a cron expression into bit sets of the values it names. ParseCronExpr splits
 * the text at blanks, expands a lone macro and parses the fields in order: plain fields share one
 * grammar, while the two day fields try their special forms first and fall back to it. The
 * comma-separated elements of a field are joined, so a repeated value just sets its bit again. The
 * first field that fails ends the parse with an error naming it.
 */
#include "taskmanager/scheduler/cron_expr.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"

namespace qv::taskmanager {
namespace {

using Names = std::array<std::string_view, 12>;

// One field of a cron expression: its name, its range and the names its values may go by.
struct CronField {
  const char* name;
  int lo;
  int hi;
  int bit_offset;      // value v is stored at bit v - bit_offset
  const Names* names;  // names[i] stands for lo + i
  const Names* full_names;
};

constexpr Names kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr Names kMonthFullNames = {"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};
// Seven of the twelve slots are filled; the rest stay empty and ParseName skips them, so an empty
// text matches no day.
constexpr Names kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr Names kDayFullNames = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

constexpr CronField kSecond{"second", 0, 59, 0, nullptr, nullptr};
constexpr CronField kMinute{"minute", 0, 59, 0, nullptr, nullptr};
constexpr CronField kHour{"hour", 0, 23, 0, nullptr, nullptr};
constexpr CronField kDayOfMonth{"day of month", 1, 31, 0, nullptr, nullptr};
constexpr CronField kMonth{"month", 1, 12, 0, &kMonthNames, &kMonthFullNames};
constexpr CronField kDayOfWeek{"day of week", 0, 7, 0, &kDayNames, &kDayFullNames};  // 7 is Sunday too
// Years are stored relative to the first one, so kCronFirstYear is bit 0.
constexpr CronField kYear{"year", kCronFirstYear, kCronLastYear, kCronFirstYear, nullptr, nullptr};

// Pieces of `text` between separators; with `skip_empty`, empty pieces are dropped.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators, bool skip_empty) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of(separators, start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
    // Lists keep their empty pieces so that "1,,2" is rejected when the empty element fails to
    // parse; blanks between fields may repeat, so there they are dropped.
    if (!skip_empty || !piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// Any number of digits, leading zeros included; values past kNumberCap
// saturate there, beyond every field's range and every useful step.
constexpr int kNumberCap = 1'000'000;

std::optional<int> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Capping at each digit keeps the product far below the int limit, however long the digit
    // string is.
    value = std::min(value * 10 + (c - '0'), kNumberCap);
  }
  return value;
}

std::optional<int> ParseName(std::string_view text, const Names& names) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].empty() && lower == names[i]) return static_cast<int>(i);
  }
  return std::nullopt;
}

// A number or, where the field has names, an English name; within range.
std::optional<int> ParseValue(std::string_view text, const CronField& spec) {
  std::optional<int> value = ParseNumber(text);
  if (!value && spec.names != nullptr) {
    std::optional<int> index = ParseName(text, *spec.names);
    if (!index) index = ParseName(text, *spec.full_names);
    if (index) value = spec.lo + *index;
  }
  // Names pass the same range check as numbers. For months "jan" is index 0 plus lo 1, giving 1,
  // while a plain "0" is refused.
  if (!value || *value < spec.lo || *value > spec.hi) return std::nullopt;
  return value;
}

// One list element of the plain grammar: "*", "?", "a", "a-b", each with an
// optional "/step"; calls `set` with every value it stands for. False when
// it does not parse.
template <typename Set>
bool ParseRangeElement(std::string_view element, const CronField& spec, Set set) {
  int step = 1;
  std::string_view range = element;
  bool has_step = false;
  if (auto slash = element.find('/'); slash != std::string_view::npos) {
    std::optional<int> parsed = ParseNumber(element.substr(slash + 1));
    // A step of 0 would keep the loop below from advancing.
    if (!parsed || *parsed == 0) return false;
    step = *parsed;
    has_step = true;
    range = element.substr(0, slash);
  }
  int first = spec.lo;
  int last = spec.hi;
  if (range != "*" && range != "?") {
    if (auto dash = range.find('-'); dash != std::string_view::npos) {
      std::optional<int> a = ParseValue(range.substr(0, dash), spec);
      std::optional<int> b = ParseValue(range.substr(dash + 1), spec);
      // Ranges don't wrap: "fri-sun" is 5 to 0 and fails, while "fri-7" is accepted.
      if (!a || !b || *a > *b) return false;
      first = *a;
      last = *b;
    } else {
      std::optional<int> a = ParseValue(range, spec);
      if (!a) return false;
      first = *a;
      // In the minute field "10/20" gives 10, 30 and 50, but "10" gives 10 alone.
      last = has_step ? spec.hi : *a;  // "a/step" runs to the end of the range
    }
  }
  for (int v = first; v <= last; v += step) set(v);
  return true;
}

template <std::size_t N>
bool ParsePlainField(std::string_view text, const CronField& spec, std::bitset<N>& out) {
  for (std::string_view element : Split(text, ",", false)) {
    // The values lie within lo to hi, so the subtraction can't go below bit 0.
    if (!ParseRangeElement(element, spec, [&](int v) { out.set(v - spec.bit_offset); })) return false;
  }
  return true;
}

bool IsAny(std::string_view text) { return text == "*" || text == "?"; }

bool ParseDayOfMonth(std::string_view text, CronExpr& expr) {
  expr.any_day_of_month = IsAny(text);
  for (std::string_view element : Split(text, ",", false)) {
    if (element == "L") {
      expr.last_day_of_month = true;
    } else if (element == "LW") {
      expr.last_weekday_of_month = true;
    } else if (element.ends_with('W')) {
      std::optional<int> day = ParseNumber(element.substr(0, element.size() - 1));
      if (!day || *day < kDayOfMonth.lo || *day > kDayOfMonth.hi) return false;
      // "15W" sets bit 15 here and leaves days_of_month alone, so the weekday rule stays apart
      // from the plain days.
      expr.nearest_weekdays.set(*day);
    } else if (!ParseRangeElement(element, kDayOfMonth, [&](int day) { expr.days_of_month.set(day); })) {
      return false;
    }
  }
  return true;
}

std::optional<int> ParseWeekdayNumber(std::string_view text) {
  std::optional<int> day = ParseNumber(text);
  if (!day || *day > 7) return std::nullopt;
  // Folds 7 onto 0, so both spellings of Sunday share one bit.
  return *day % 7;
}

bool ParseDayOfWeek(std::string_view text, CronExpr& expr) {
  expr.any_day_of_week = IsAny(text);
  for (std::string_view element : Split(text, ",", false)) {
    // The '#' and 'L' forms take digits only: "5#2" sets bit 2 in the entry for Friday and "5L"
    // sets bit 5 of last_weekdays, while "fri#2" fails. A bare "L" fails too, as no day number is
    // left before it.
    if (auto hash = element.find('#'); hash != std::string_view::npos) {
      std::optional<int> day = ParseWeekdayNumber(element.substr(0, hash));
      std::optional<int> nth = ParseNumber(element.substr(hash + 1));
      if (!day || !nth || *nth < 1 || *nth > 5) return false;
      expr.nth_weekdays[*day].set(*nth);
    } else if (element.ends_with('L')) {
      std::optional<int> day = ParseWeekdayNumber(element.substr(0, element.size() - 1));
      if (!day) return false;
      // The fallback below accepts values up to 7 and reduces them modulo 7: "1/2" yields 1, 3, 5
      // and 7, stored as bits 1, 3, 5 and 0.
      expr.last_weekdays.set(*day);
    } else if (!ParseRangeElement(element, kDayOfWeek, [&](int day) { expr.days_of_week.set(day % 7); })) {
      return false;
    }
  }
  return true;
}

absl::Status SyntaxError(const CronField& spec, std::string_view text) {
  // The message quotes the whole field, not just the list element that failed.
  return absl::InvalidArgumentError(absl::StrFormat("syntax error in %s field: '%s'", spec.name, std::string(text)));
}

// Macros match in lower case only and expand to the seven-field form, second first. Other text
// comes back unchanged and, being a single field, then fails the field count.
std::string_view ExpandMacro(std::string_view text) {
  if (text == "@yearly" || text == "@annually") return "0 0 0 1 1 * *";
  if (text == "@monthly") return "0 0 0 1 * * *";
  if (text == "@weekly") return "0 0 0 * * 0 *";
  if (text == "@daily") return "0 0 0 * * * *";
  if (text == "@hourly") return "0 0 * * * * *";
  return text;
}

// Whether every element of an hour field is a plain number.
bool NamesFixedHours(std::string_view text) {
  for (std::string_view element : Split(text, ",", false)) {
    // "8,20" qualifies; "*", "8-10" and "8/4" don't, since their signs aren't digits.
    if (!ParseNumber(element)) return false;
  }
  return true;
}

}  // namespace

absl::StatusOr<CronExpr> ParseCronExpr(std::string_view text) {
  // Checked before splitting, so the work done on an overlong text stays small.
  if (text.size() > kCronMaxTextBytes) {
    return absl::InvalidArgumentError(absl::StrFormat("cron expression longer than %d bytes", kCronMaxTextBytes));
  }
  std::vector<std::string_view> fields = Split(text, " \t", true);
  if (fields.size() == 1) fields = Split(ExpandMacro(fields[0]), " ", true);
  if (fields.size() < 5) return absl::InvalidArgumentError("missing field(s)");
  // Fields past the seventh are dropped without being parsed.
  if (fields.size() > 7) fields.resize(7);
  // 5 fields: no second, no year; 6: year added; 7: second in front.
  const bool has_second = fields.size() == 7;
  const bool has_year = fields.size() >= 6;
  // Index of the next field, advanced after each one because the optional second shifts the
  // others. "30 6 * * 1" starts with minute 30; "0 30 6 * * 1 *" starts with second 0.
  std::size_t i = 0;

  CronExpr expr;
  if (has_second) {
    if (!ParsePlainField(fields[i], kSecond, expr.seconds)) return SyntaxError(kSecond, fields[i]);
    ++i;
  } else {
    // Without a second field the expression names second 0 alone, not all sixty.
    expr.seconds.set(0);
  }
  if (!ParsePlainField(fields[i], kMinute, expr.minutes)) return SyntaxError(kMinute, fields[i]);
  ++i;
  if (!ParsePlainField(fields[i], kHour, expr.hours)) return SyntaxError(kHour, fields[i]);
  // Runs after the hour field has parsed, so it only tells plain lists from stars, ranges and
  // steps.
  expr.fixed_hours = NamesFixedHours(fields[i]);
  ++i;
  if (!ParseDayOfMonth(fields[i], expr)) return SyntaxError(kDayOfMonth, fields[i]);
  ++i;
  if (!ParsePlainField(fields[i], kMonth, expr.months)) return SyntaxError(kMonth, fields[i]);
  ++i;
  if (!ParseDayOfWeek(fields[i], expr)) return SyntaxError(kDayOfWeek, fields[i]);
  ++i;
  if (has_year) {
    if (!ParsePlainField(fields[i], kYear, expr.years)) return SyntaxError(kYear, fields[i]);
  } else {
    // A missing year sets all bits, leaving the year unrestricted.
    expr.years.set();
  }
  return expr;
}

}  // namespace qv::taskmanager

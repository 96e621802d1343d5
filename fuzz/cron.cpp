// Cron parse and next match: any text parses or gives an error; a parsed
// expression's matches lie after `now` and move forward, in UTC and in
// zones with daylight-saving shifts, and a local match is never before the
// time it was asked from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "fuzz_check.h"
#include "taskmanager/scheduler/cron_expr.h"
#include "taskmanager/scheduler/cron_next.h"

namespace {

struct Start {
  const char* zone;
  absl::CivilSecond local;  // just before a shift in the zones that have one
};

const std::vector<Start> kStarts = {
    {"UTC", absl::CivilSecond(2026, 12, 26, 20, 0, 0)},
    {"America/New_York", absl::CivilSecond(2026, 11, 1, 0, 59, 30)},
    {"Europe/Berlin", absl::CivilSecond(2027, 3, 28, 1, 59, 0)},
    {"Australia/Lord_Howe", absl::CivilSecond(2027, 4, 4, 1, 29, 0)},
};

constexpr int kMatchesFollowed = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  absl::StatusOr<qv::taskmanager::CronExpr> expr = qv::taskmanager::ParseCronExpr(text);
  if (!expr.ok()) return 0;
  for (const Start& start : kStarts) {
    absl::TimeZone zone;
    QV_FUZZ_CHECK(absl::LoadTimeZone(start.zone, &zone));
    if (std::optional<absl::CivilSecond> civil = qv::taskmanager::NextCronCivil(*expr, start.local)) {
      QV_FUZZ_CHECK(*civil >= start.local);
    }
    absl::Time now = absl::FromCivil(start.local, zone);
    for (int i = 0; i < kMatchesFollowed; ++i) {
      std::optional<absl::Time> next = qv::taskmanager::NextCronTime(*expr, zone, now);
      if (!next) break;
      QV_FUZZ_CHECK(*next > now);
      now = *next;
    }
  }
  return 0;
}

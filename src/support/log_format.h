#pragma once
// Formatters of log entries: the custom line format and the plain text form.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "absl/time/time.h"
#include "support/log.h"

namespace qv::support {

using Clock = std::function<absl::Time()>;

// "TIME SEQ [LEVEL] MESSAGE FILE:LINE\n", the location part only when the
// entry has both CODE_FILE and CODE_LINE. TIME is the local time at
// formatting with nanoseconds, trailing zeros and a bare point left out;
// SEQ counts formatted entries from 1.
class CustomFormatter : public Formatter {
 public:
  CustomFormatter();
  CustomFormatter(Clock now, absl::TimeZone zone);
  std::string Format(const Entry& entry) override;

 private:
  Clock now_;
  absl::TimeZone zone_;
  std::atomic<int32_t> counter_{0};
};

// time="RFC 3339" level=NAME msg="MESSAGE" NAME=VALUE..., fields by name;
// values that are not plain words are quoted and escaped.
class TextFormatter : public Formatter {
 public:
  std::string Format(const Entry& entry) override;
};

}  // namespace qv::support

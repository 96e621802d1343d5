/*
 * Tests the logging layer: the process-wide logger and its print, line and format styles, the two
 * formatters, hooks, and the detection of running as a service. Most tests swap in a formatter
 * with a fixed clock and an output that appends to a string, then compare whole lines. A line's
 * number comes from the formatter, so a new formatter starts again at 1. The process-wide logger
 * outlives each test, so its fixture sets it up afresh and detaches its own output afterwards.
 * Tests for fatal and panic calls run them in a child process.
 */
#include "support/log.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/duration.pb.h>
#include <gtest/gtest.h>

#include "absl/strings/str_split.h"
#include "absl/time/civil_time.h"
#include "support/log_format.h"
#include "testkit/scratch.h"

namespace qv::support {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Single-digit month, day, hour, minute and second, so missing zero padding would show.
const absl::Time kSecond = absl::FromCivil(absl::CivilSecond(2025, 3, 4, 9, 5, 7), absl::UTCTimeZone());

std::unique_ptr<CustomFormatter> FormatterAt(absl::Time time) {
  // The clock holds its own copy of the time, so each line from this formatter carries the same
  // one.
  return std::make_unique<CustomFormatter>([time] { return time; }, absl::UTCTimeZone());
}

Entry EntryOf(Level level, std::string message, Fields fields = {}) {
  Entry entry;
  // Real time, unlike the fixed clock in FormatterAt. The custom format tests expect the clock's
  // time, so they would fail if a line used this field.
  entry.time = absl::Now();
  entry.level = level;
  entry.message = std::move(message);
  entry.fields = std::move(fields);
  return entry;
}

const char* const kThisFile = std::source_location::current().file_name();

// The tail of a line logged with a location: a space, the file, the line number and the newline.
std::string At(int line) { return absl::StrFormat(" %s:%d\n", kThisFile, line); }

// The process logger with a fixed clock and a fresh counter, writing into
// `written`.
class ProcessLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger& logger = GetLogger();
    logger.SetLevel(Level::kInfo);
    // The extra 250 milliseconds make the expected time end in ".25".
    logger.SetFormatter(FormatterAt(kSecond + absl::Milliseconds(250)));
    // Captures the fixture, so TearDown has to replace this output before the fixture is
    // destroyed.
    logger.SetOutput([this](std::string_view bytes) {
      written_.append(bytes);
      return absl::OkStatus();
    });
  }
  void TearDown() override {
    GetLogger().SetOutput(StderrWriter());
    GetLogger().SetLevel(Level::kInfo);
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines = absl::StrSplit(written_, '\n');
    // Splitting "a\nb\n" gives "a", "b" and an empty piece, and the last one is not a line.
    lines.pop_back();  // after the last newline
    return lines;
  }

  std::string written_;
};

TEST_F(ProcessLoggerTest, LinesCarryTimeSequenceLevelMessageAndCallSite) {
  const std::string text = "boom";
  // Names the line right below, so nothing may come between this and the logging call. The same
  // goes for the two pairs that follow.
  const int error_line = __LINE__ + 1;
  Errorf("[RunTaskNow] get sub task error: %s", text);
  const int warn_line = __LINE__ + 1;
  Warnln("[Pull]", "retry", 3);
  // At the level set by SetUp the debug line would be dropped.
  GetLogger().SetLevel(Level::kDebug);
  const int debug_line = __LINE__ + 1;
  Debugf("count %d", 7);

  EXPECT_EQ(written_, "2025-03-04 09:05:07.25 1 [ERROR] [RunTaskNow] get sub task error: boom" + At(error_line) +
                          "2025-03-04 09:05:07.25 2 [WARN] [Pull] retry 3" + At(warn_line) +
                          "2025-03-04 09:05:07.25 3 [DEBUG] count 7" + At(debug_line));
}

TEST_F(ProcessLoggerTest, EveryStyleAttachesItsCallingStatement) {
  // Each call and its __LINE__ must stay on the same source line, since that number is the
  // expected call site.
  const std::vector<std::pair<std::function<void()>, int>> calls = {
      {[] { Info("a"); }, __LINE__},
      {[] { Error("a"); }, __LINE__},
      {[] { Infoln("a"); }, __LINE__},
      {[] { Errorln("a"); }, __LINE__},
      {[] { Println("a"); }, __LINE__},
      {[] { Infof("a"); }, __LINE__},
      {[] { GetLogger().WithLoc().Log(Level::kInfo, "a"); }, __LINE__},
  };
  for (const auto& [call, line] : calls) {
    written_.clear();
    call();
    EXPECT_TRUE(written_.ends_with(" a" + At(line))) << written_;
  }
}

TEST_F(ProcessLoggerTest, RealClockLineMatchesLayout) {
  GetLogger().SetFormatter(std::make_unique<CustomFormatter>());
  Infoln("hello", "world");
  Infoln("again");
  // The fraction is optional, has at most nine digits and may not end in zero. Group 2 is the
  // sequence number and group 3 the file.
  const std::regex layout(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{0,8}[1-9])? (\d+) \[INFO\] [a-z ]+ (.+):\d+)");
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u) << written_;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, layout)) << lines[i];
    EXPECT_EQ(match[2], std::to_string(i + 1));
    EXPECT_EQ(match[3], kThisFile);
  }
}

TEST_F(ProcessLoggerTest, DirectEntriesHaveNoLocationAndKeepTheirNewline) {
  GetLogger().Log(Level::kInfo, "plain");
  GetLogger().Log(Level::kInfo, "ends\n");
  // A file without a line number is not enough for a location, so nothing is added. In the entry
  // above, the message's own newline stays and the formatter adds another.
  GetLogger().WithFields({{kCodeFile, "only/file.cpp"}}).Log(Level::kInfo, "half");
  EXPECT_EQ(written_,
            "2025-03-04 09:05:07.25 1 [INFO] plain\n"
            "2025-03-04 09:05:07.25 2 [INFO] ends\n\n"
            "2025-03-04 09:05:07.25 3 [INFO] half\n");
}

// Counts how often it is turned to text.
struct Counted {
  // A pointer, so copies made on the way to the logger still add to the test's one counter.
  int* conversions;
  friend std::ostream& operator<<(std::ostream& out, const Counted& value) {
    ++*value.conversions;
    return out << "counted";
  }
  // Lets absl formatting print the value with %s; streaming uses the operator above. Both raise
  // the counter, so a conversion by either way is noticed.
  friend absl::FormatConvertResult<absl::FormatConversionCharSet::kString> AbslFormatConvert(
      const Counted& value, const absl::FormatConversionSpec&, absl::FormatSink* sink) {
    ++*value.conversions;
    sink->Append("counted");
    return {true};
  }
};

TEST_F(ProcessLoggerTest, DisabledLevelsWriteNothingFormatNothingAndKeepTheCount) {
  int conversions = 0;
  const Counted value{&conversions};
  // Below the info level set by SetUp; the four calls after the switch to error are below that.
  Debugf("%s", value);
  GetLogger().SetLevel(Level::kError);
  Infof("%s", value);
  Info(value);
  Println(value);
  Warnln(value);
  EXPECT_EQ(written_, "");
  EXPECT_EQ(conversions, 0);

  // One conversion means the value is formatted once, and the number 1 in the line shows that the
  // dropped calls used up no sequence numbers.
  Errorf("%s", value);
  EXPECT_EQ(conversions, 1);
  EXPECT_TRUE(written_.starts_with("2025-03-04 09:05:07.25 1 [ERROR] counted ")) << written_;
}

TEST_F(ProcessLoggerTest, PrintAndLineStylesJoinTheirArguments) {
  google::protobuf::Duration duration;
  duration.set_seconds(5);
  const std::string text = "txt";
  const char* const missing = nullptr;
  // The print styles put a space between two neighbours only when neither is a string: "n=", 1, 2,
  // "x", 3 gives "n=1 2x3". The line styles put one between all arguments. A null character
  // pointer prints as "(null)".
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { Info("a", "b"); }, "ab"},
      {[&] { Info(text); }, "txt"},
      {[] { Info("n=", 1, 2, "x", 3); }, "n=1 2x3"},
      {[] { Info(1, std::string("s"), 2); }, "1s2"},
      {[] { Error(true, 2.5); }, "true 2.5"},
      {[&] { Info("d: ", duration); }, "d: seconds: 5"},
      {[&] { Info(missing); }, "(null)"},
      {[] { Println("a", "b", 1); }, "a b 1"},
      {[&] { Infoln(text, false); }, "txt false"},
      {[] { Errorln(1, 2); }, "1 2"},
  };
  for (const auto& [call, message] : cases) {
    written_.clear();
    call();
    const std::string prefix = "2025-03-04 09:05:07.25 ";
    ASSERT_TRUE(written_.starts_with(prefix)) << written_;
    // The message starts after the level's "] " and ends before the last space, which comes before
    // the call site. This needs a source path without spaces.
    const size_t body = written_.find("] ") + 2;
    EXPECT_EQ(written_.substr(body, written_.rfind(' ') - body), message);
  }
}

TEST_F(ProcessLoggerTest, BadFormatKeepsItsText) {
  // %d doesn't accept a string. The line must still be written, with the format text kept behind a
  // marker.
  Errorf("missing %d", std::string("arg"));
  EXPECT_TRUE(written_.starts_with("2025-03-04 09:05:07.25 1 [ERROR] !BADFORMAT missing %d ")) << written_;
}

TEST_F(ProcessLoggerTest, ConcurrentLinesStayWholeAndNumbered) {
  constexpr int kThreads = 4, kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run. The fixture's output appends without a lock, so whole lines depend on the logger
    // calling it one at a time.
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) Infof("thread %d line %d", t, i);
    });
  }
  // Joining first means that no thread is still appending when the lines are read.
  for (auto& thread : threads) thread.join();
  const std::regex layout(R"(2025-03-04 09:05:07\.25 (\d+) \[INFO\] thread \d line \d+ .+:\d+)");
  std::set<int> numbers;
  for (const std::string& line : Lines()) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, layout)) << line;
    numbers.insert(std::stoi(match[1]));
  }
  // The set drops duplicates, so 800 entries with lowest 1 and highest 800 mean that each number
  // was used exactly once.
  ASSERT_EQ(numbers.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kThreads * kPerThread);
}

TEST_F(ProcessLoggerTest, FatalfExitsWithOneAfterItsLine) {
  // In this style the child process starts the test binary again and runs only this test, so it
  // doesn't depend on threads left by others.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        GetLogger().SetOutput(StderrWriter());
        Fatalf("ErrorCode: %d, read config: %s", 101300006, "no file");
      },
      ::testing::ExitedWithCode(1),
      "2025-03-04 09:05:07.25 1 \\[FATAL\\] ErrorCode: 101300006, read config: no file .*log_test.cpp:[0-9]+\n");
}

TEST_F(ProcessLoggerTest, PanicfEndsWithTwoPastACatchAll) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        GetLogger().SetOutput(StderrWriter());
        try {
          // If this only threw an exception, the handler would swallow it and the child would exit
          // with 0, failing the expected code 2.
          Panicf("ErrorCode: %d, serve", 101300007);
        } catch (...) {
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(2), "\\[PANIC\\] ErrorCode: 101300007, serve ");
}

TEST(CustomFormatterTest, TimeDropsTrailingZerosAndABarePoint) {
  // The fraction has up to nine digits with trailing zeros removed: 10 microseconds is 000010000
  // and prints as .00001. A zero fraction loses its point as well.
  const std::vector<std::pair<absl::Duration, std::string>> cases = {
      {absl::ZeroDuration(), "2025-03-04 09:05:07 "},
      {absl::Milliseconds(250), "2025-03-04 09:05:07.25 "},
      {absl::Microseconds(10), "2025-03-04 09:05:07.00001 "},
      {absl::Nanoseconds(1), "2025-03-04 09:05:07.000000001 "},
      {absl::Nanoseconds(123456789), "2025-03-04 09:05:07.123456789 "},
  };
  for (const auto& [offset, time] : cases) {
    // A new formatter for each case, so the number is 1 throughout.
    const std::string line = FormatterAt(kSecond + offset)->Format(EntryOf(Level::kInfo, "m"));
    EXPECT_EQ(line, time + "1 [INFO] m\n");
  }
  const auto last_second = absl::FromCivil(absl::CivilSecond(2025, 12, 31, 23, 59, 59), absl::UTCTimeZone());
  // The last second of a year must keep that calendar year.
  EXPECT_EQ(FormatterAt(last_second)->Format(EntryOf(Level::kInfo, "m")), "2025-12-31 23:59:59 1 [INFO] m\n");
}

TEST(CustomFormatterTest, LevelWords) {
  const std::vector<std::pair<Level, std::string>> cases = {
      {Level::kPanic, "PANIC"}, {Level::kFatal, "FATAL"}, {Level::kError, "ERROR"}, {Level::kWarning, "WARN"},
      {Level::kInfo, "INFO"},   {Level::kDebug, "DEBUG"}, {Level::kTrace, "TRACE"}, {static_cast<Level>(42), "UNKNOWN"},
  };
  // Shared by the cases, so the numbers run from 1 to 8. The value 42 is no named level and must
  // print as UNKNOWN. The formatter prints debug and trace too, as dropping levels is not its job.
  auto formatter = FormatterAt(kSecond);
  int sequence = 0;
  for (const auto& [level, word] : cases) {
    EXPECT_EQ(formatter->Format(EntryOf(level, "m")),
              absl::StrFormat("2025-03-04 09:05:07 %d [%s] m\n", ++sequence, word));
  }
}

// Records the messages it is fired with and returns the same preset status each time, so a test
// can see which entries reached it and what a failing hook causes.
class CountingHook : public Hook {
 public:
  explicit CountingHook(std::vector<Level> levels, absl::Status result = absl::OkStatus())
      : levels_(std::move(levels)), result_(std::move(result)) {}
  std::vector<Level> Levels() const override { return levels_; }
  absl::Status Fire(const Entry& entry) override {
    messages.push_back(entry.message);
    return result_;
  }
  std::vector<std::string> messages;

 private:
  std::vector<Level> levels_;
  absl::Status result_;
};

TEST(LoggerTest, HooksSeeTheirLevelsAndFailuresGoToStderr) {
  Logger logger;
  // Shared ownership lets the test read the recorded messages after handing the hook to the
  // logger.
  auto errors =
      std::make_shared<CountingHook>(std::vector<Level>{Level::kError}, absl::UnavailableError("journal gone"));
  logger.AddHook(errors);
  logger.SetFormatter(FormatterAt(kSecond));
  std::string written;
  logger.SetOutput([&](std::string_view bytes) {
    written.append(bytes);
    // Reports failure after storing the bytes, so the text can be checked along with the error
    // report.
    return absl::DataLossError("disk full");
  });

  CaptureStderr();
  logger.Log(Level::kError, "bad");
  logger.Log(Level::kInfo, "fine");
  logger.Log(Level::kDebug, "hidden");
  const std::string stderr_text = GetCapturedStderr();

  EXPECT_EQ(errors->messages, std::vector<std::string>{"bad"});
  EXPECT_EQ(written, "2025-03-04 09:05:07 1 [ERROR] bad\n2025-03-04 09:05:07 2 [INFO] fine\n");
  // The error entry fails first in the hook and then in the output, which shows that a failed hook
  // doesn't stop the write. The info entry fails only in the output, since the hook asked for
  // errors alone.
  EXPECT_EQ(stderr_text,
            "Failed to fire hook: journal gone\nFailed to write to log, disk full\n"
            "Failed to write to log, disk full\n");
}

TEST(LoggerTest, PlainTextFormatterQuotesWhatNeedsIt) {
  // B is given first but the line must list A first. A space or a quote mark forces quoting, with
  // the inner quote escaped, while letters, a dash, digits and a dot stay bare.
  const Entry entry = EntryOf(Level::kWarning, "two words", {{"B", "x\"y"}, {"A", "plain-1.0"}});
  const std::string line = TextFormatter().Format(entry);
  const std::regex layout(R"(time="[^"]+" level=warning msg="two words" A=plain-1\.0 B="x\\"y"\n)");
  EXPECT_TRUE(std::regex_match(line, layout)) << line;
}

class ServiceDetectionTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& content) { return scratch_.Write("cgroup", content); }
  testkit::ScratchDir scratch_;
};

TEST_F(ServiceDetectionTest, ServiceWhenTrimmedContentEndsWithDotService) {
  // Surrounding spaces and newlines don't count, and ".service" must be the very end: a further
  // path part after it makes the answer false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0::/system.slice/task_manage.service\n", true},
      {"  0::/system.slice/a.service \n\n", true},
      {"0::/user.slice/user-1000.slice/session-2.scope\n", false},
      {"0::/system.slice/a.service/extra\n", false},
      {"", false},
  };
  for (const auto& [content, service] : cases) EXPECT_EQ(IsService(Write(content)), service) << content;
  // Content that can't be read means no service. The folder below shows that a path ending in
  // ".service" is not enough either.
  EXPECT_FALSE(IsService(scratch_.path() / "missing"));
  std::filesystem::create_directories(scratch_.path() / "folder.service");
  EXPECT_FALSE(IsService(scratch_.path() / "folder.service"));
}

TEST_F(ServiceDetectionTest, OutsideAServiceLinesInTheCustomFormatGoToStderr) {
  // The content ends in ".scope", so this logger must use the custom format on stderr instead of
  // the journal.
  const auto logger = NewLogger({.cgroup_file = Write("0::/init.scope\n"), .journal_socket = scratch_.path() / "none"});
  CaptureStderr();
  logger->WithLoc().Log(Level::kInfo, "first");
  const int line = __LINE__ - 1;
  logger->Log(Level::kDebug, "hidden");
  logger->Log(Level::kWarning, "second");
  const std::string text = GetCapturedStderr();
  // The two leading parts are date and time, left open because the real clock is used. The hidden
  // debug entry takes no number, so the warning is 2, and it has no location because it was logged
  // without WithLoc.
  const std::regex layout(R"(\S+ \S+ 1 \[INFO\] first (.+):(\d+)\n\S+ \S+ 2 \[WARN\] second\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, layout)) << text;
  EXPECT_EQ(match[1], kThisFile);
  EXPECT_EQ(match[2], std::to_string(line));
}

}  // namespace
}  // namespace qv::support

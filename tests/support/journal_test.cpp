/*
 * Checks what the journal client, the journal hook and a service's logger send to the journal,
 * byte for byte or field by field. FakeJournal binds a datagram socket in a temporary folder, the
 * code under test sends to its path, and Receive returns one entry for Decode to split into
 * fields. The ServiceLoggerTest cases go through NewLogger with a made-up cgroup file, and also
 * check what reaches stderr when the journal works, disappears or was never there.
 */
#include "support/journal.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/log.h"
#include "testkit/waits.h"

namespace qv::support {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using JournalFields = std::vector<std::pair<std::string, std::string>>;

// A datagram socket standing in for the journal, in a folder of its own.
class FakeJournal {
 public:
  FakeJournal() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a literal.
    char folder[] = "/tmp/qv_journal_XXXXXX";
    folder_ = ::mkdtemp(folder);
    socket_path_ = folder_ / "socket";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path is 29 characters long, which fits in sun_path with its terminating zero.
    std::strcpy(address.sun_path, socket_path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  }
  ~FakeJournal() {
    Close();
    std::filesystem::remove_all(folder_);
  }
  // Can run twice: a test may call it early to lose the journal, and the destructor calls it
  // again. Setting fd_ to -1 prevents a second close, and removing a path that is already gone is
  // no error. The folder stays until the destructor.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::filesystem::remove(socket_path_);
  }

  const std::filesystem::path& socket_path() const { return socket_path_; }
  const std::filesystem::path& folder() const { return folder_; }

  // The next entry's bytes, read from a passed memory file when one comes;
  // nothing once `timeout` passes.
  std::optional<std::string> Receive(absl::Duration timeout = testkit::kConditionWait) {
    // With this limit recvmsg fails once the time is up, which becomes nullopt below. A zero limit
    // would mean waiting without end.
    const timeval limit = absl::ToTimeval(timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string buffer(1 << 20, '\0');
    iovec data{buffer.data(), buffer.size()};
    // Room for exactly one passed descriptor, aligned as the control header requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    const ssize_t got = ::recvmsg(fd_, &header, MSG_CMSG_CLOEXEC);
    if (got < 0) return std::nullopt;
    // An entry larger than the 1 MiB buffer that came as a plain datagram would be cut, and fails
    // here.
    EXPECT_EQ(header.msg_flags & MSG_TRUNC, 0);
    // When a descriptor comes along, the entry is the file's content and the datagram's own bytes
    // are ignored.
    if (const cmsghdr* passed = CMSG_FIRSTHDR(&header); passed != nullptr && passed->cmsg_type == SCM_RIGHTS) {
      int file;
      std::memcpy(&file, CMSG_DATA(passed), sizeof(int));
      std::string content;
      char chunk[1 << 16];
      // A passed descriptor shares its file position with the sender, which may have left it at
      // the end after writing. Reading by explicit offset starts at the first byte regardless.
      for (off_t offset = 0;;) {
        const ssize_t n = ::pread(file, chunk, sizeof(chunk), offset);
        if (n <= 0) break;
        content.append(chunk, static_cast<size_t>(n));
        offset += n;
      }
      ::close(file);
      return content;
    }
    buffer.resize(static_cast<size_t>(got));
    return buffer;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path socket_path_;
  int fd_ = -1;
};

// Decodes KEY=value lines and the binary form KEY\n, 64-bit little-endian
// length, value, \n.
JournalFields Decode(std::string_view bytes) {
  JournalFields fields;
  while (!bytes.empty()) {
    // Whichever of '=' and newline comes first tells the two forms apart.
    const size_t end = bytes.find_first_of("=\n");
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "unterminated field";
      break;
    }
    std::string name(bytes.substr(0, end));
    if (bytes[end] == '=') {
      // A plain value runs to the next newline, so it may contain '=' but no line break.
      const size_t newline = bytes.find('\n', end);
      fields.emplace_back(name, std::string(bytes.substr(end + 1, newline - end - 1)));
      bytes.remove_prefix(newline + 1);
      continue;
    }
    uint64_t length = 0;
    // Reads the eight length bytes from last to first, so the byte right after the newline ends up
    // lowest: 09 followed by seven zeros gives 9.
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[end + 1 + i]);
    fields.emplace_back(name, std::string(bytes.substr(end + 9, length)));
    EXPECT_EQ(bytes[end + 9 + length], '\n');
    // Skips the name, its newline, 8 length bytes, the value and the closing newline. For MESSAGE
    // with a 9-byte value, end is 7 and 26 bytes go.
    bytes.remove_prefix(end + 10 + length);
  }
  return fields;
}

std::optional<std::string> Field(const JournalFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

TEST(JournalClientTest, EncodesPlainAndBinaryFields) {
  FakeJournal journal;
  JournalClient client(journal.socket_path());
  ASSERT_TRUE(client.Available());
  ASSERT_TRUE(client.Send("two\nlines", 3, {{"CODE_LINE", "12"}, {"A", ""}}).ok());
  const std::optional<std::string> bytes = journal.Receive();
  ASSERT_TRUE(bytes.has_value());
  // The message contains a newline and so takes the binary form, with length 9. The explicit 8
  // keeps the zero bytes, where a plain C string would stop at the first. An empty value is still
  // sent, and A comes before CODE_LINE although it was passed second.
  EXPECT_EQ(*bytes, "MESSAGE\n" + std::string("\x09\0\0\0\0\0\0\0", 8) + "two\nlines\nPRIORITY=3\nA=\nCODE_LINE=12\n");
}

TEST(JournalClientTest, LargeEntryArrivesWhole) {
  FakeJournal journal;
  JournalClient client(journal.socket_path());
  // 4 MiB is more than Receive's buffer holds, so the entry can only arrive whole through a passed
  // file.
  const std::string message(4 << 20, 'x');
  ASSERT_TRUE(client.Send(message, 6, {{"NOTE", "a\nb"}}).ok());
  const std::optional<std::string> bytes = journal.Receive();
  ASSERT_TRUE(bytes.has_value());
  const JournalFields fields = Decode(*bytes);
  EXPECT_EQ(Field(fields, "MESSAGE"), message);
  EXPECT_EQ(Field(fields, "PRIORITY"), "6");
  EXPECT_EQ(Field(fields, "NOTE"), "a\nb");
}

TEST(JournalClientTest, UnreachableJournal) {
  FakeJournal journal;
  const auto plain_file = journal.folder() / "file";
  std::ofstream(plain_file) << "x";
  // Three ways to be unreachable: no file at all, a regular file instead of a socket, and a
  // 205-character path that doesn't fit in a socket address.
  for (const std::filesystem::path& path :
       {journal.folder() / "missing", plain_file, std::filesystem::path("/tmp/" + std::string(200, 'a'))}) {
    JournalClient client(path);
    EXPECT_FALSE(client.Available()) << path;
    EXPECT_FALSE(client.Send("m", 6, {}).ok()) << path;
  }
}

TEST(JournalFieldNameTest, ConvertsCharacterByCharacter) {
  // Letters become upper case, and any other character except a digit becomes one underscore,
  // however many bytes it takes; a stray invalid byte counts as one too. Then a single leading
  // underscore is dropped: "été" turns into "_T_" and ends as "T_", while "__x" keeps one of its
  // two.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CODE_FILE", "CODE_FILE"},
      {"code-file", "CODE_FILE"},
      {"_x", "X"},
      {"__x", "_X"},
      {"a.b c", "A_B_C"},
      {"9lives", "9LIVES"},
      {"\xC3\xA9t\xC3\xA9", "T_"},  // "été"
      {"\xE6\x97\xA5\xE6\x9C\xAC", "_"},
      {"x\xF0\x9F\x98\x80y", "X_Y"},
      {"x\xFFy", "X_Y"},
      {"", ""},
  };
  for (const auto& [name, converted] : cases) EXPECT_EQ(JournalFieldName(name), converted) << name;
}

TEST(JournalHookTest, PrioritiesAndLevels) {
  const std::vector<std::pair<Level, int>> cases = {
      {Level::kPanic, 0},   {Level::kFatal, 2}, {Level::kError, 3},
      {Level::kWarning, 4}, {Level::kInfo, 6},  {Level::kDebug, 7},
  };
  for (const auto& [level, priority] : cases) EXPECT_EQ(JournalPriority(level), priority);
  FakeJournal journal;
  const JournalHook hook(std::make_unique<JournalClient>(journal.socket_path()));
  // Compared as vectors, so the hook must list the levels in the order of kAllLevels as well.
  EXPECT_EQ(hook.Levels(), std::vector<Level>(kAllLevels.begin(), kAllLevels.end()));
}

TEST(JournalHookTest, FireSendsMessagePriorityAndConvertedFields) {
  FakeJournal journal;
  JournalHook hook(std::make_unique<JournalClient>(journal.socket_path()));
  Entry entry;
  entry.level = Level::kWarning;
  entry.message = "careful";
  entry.fields = {{"code-file", "/src/a.cpp"}, {"_x", "1"}};
  ASSERT_TRUE(hook.Fire(entry).ok());
  const std::optional<std::string> bytes = journal.Receive();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(Decode(*bytes),
            (JournalFields{{"MESSAGE", "careful"}, {"PRIORITY", "4"}, {"CODE_FILE", "/src/a.cpp"}, {"X", "1"}}));
}

class ServiceLoggerTest : public ::testing::Test {
 protected:
  LoggerOptions ServiceOptions(std::filesystem::path socket_path) {
    const auto cgroup = journal_.folder() / "cgroup";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // NewLogger reads it. The ".service" ending is what selects journal logging.
    std::ofstream(cgroup) << "0::/system.slice/task_manage.service\n";
    return {.cgroup_file = cgroup, .journal_socket = std::move(socket_path)};
  }
  FakeJournal journal_;
};

TEST_F(ServiceLoggerTest, EntriesReachOnlyTheJournalWithTheirCallSite) {
  // Capturing starts before NewLogger, so anything it prints while setting up would fail the test
  // too.
  CaptureStderr();
  const auto logger = NewLogger(ServiceOptions(journal_.socket_path()));
  logger->WithLoc().Log(Level::kError, "boom");
  // Refers to the line just above, so the two must stay adjacent.
  const int line = __LINE__ - 1;
  logger->WithLoc().Log(Level::kDebug, "hidden");
  EXPECT_EQ(GetCapturedStderr(), "");

  // NewLogger itself sends this notice, and datagrams arrive in order, so it must be read before
  // the test's own entry.
  const std::optional<std::string> enabled = journal_.Receive();
  ASSERT_TRUE(enabled.has_value());
  EXPECT_EQ(Decode(*enabled), (JournalFields{{"MESSAGE", "Journal logging enabled"}, {"PRIORITY", "6"}}));
  const std::optional<std::string> boom = journal_.Receive();
  ASSERT_TRUE(boom.has_value());
  EXPECT_EQ(Decode(*boom), (JournalFields{{"MESSAGE", "boom"},
                                          {"PRIORITY", "3"},
                                          {"CODE_FILE", std::source_location::current().file_name()},
                                          {"CODE_LINE", std::to_string(line)}}));
  // Shows that the debug entry was dropped. The short limit is there because a passing test waits
  // it out in full.
  EXPECT_FALSE(journal_.Receive(absl::Milliseconds(200)).has_value());
}

TEST_F(ServiceLoggerTest, LostJournalIsReportedOnStderr) {
  const auto logger = NewLogger(ServiceOptions(journal_.socket_path()));
  // Proves that the journal was in use before it is taken away.
  ASSERT_TRUE(journal_.Receive().has_value());
  journal_.Close();
  CaptureStderr();
  logger->Log(Level::kInfo, "lost");
  const std::string text = GetCapturedStderr();
  // The system's error text follows the path and can vary, so only the start and the final newline
  // are checked.
  EXPECT_TRUE(text.starts_with("Failed to fire hook: send to " + journal_.socket_path().native() + ": ")) << text;
  EXPECT_TRUE(text.ends_with("\n")) << text;
}

TEST_F(ServiceLoggerTest, UnavailableJournalKeepsLoggingToStderr) {
  CaptureStderr();
  // The fixture's journal is running, but the logger is given another path in the same folder
  // where nothing listens.
  const auto logger = NewLogger(ServiceOptions(journal_.folder() / "no_socket"));
  logger->Log(Level::kInfo, "still here");
  const std::string text = GetCapturedStderr();
  // Searched for rather than compared whole, because each line begins with the current time.
  EXPECT_NE(text.find(" level=warning msg=\"Journal not available but user requests we log to it. Ignoring\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" level=info msg=\"still here\"\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace qv::support

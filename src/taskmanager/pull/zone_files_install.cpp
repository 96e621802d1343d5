/*
 * Rewrites the image line of a map description and copies map files between folders, replacing
 * files whole. Both jobs go through ReplaceFile, which lets a callback fill a temporary file and
 * then installs it over the target. ReadChunks supplies the input: UpdateMapYaml gathers it in
 * memory to edit lines, while CopyFileFromSource passes it straight to the new file. The copy of
 * the whole set stops at the first failure and removes the destination folder, so a partial set is
 * not meant to remain.
 */
#include "taskmanager/pull/zone_files_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "support/file_io.h"
#include "support/log.h"
#include "support/status.h"

namespace qv::taskmanager {
namespace {

constexpr std::size_t kMaxLineBytes = 64 * 1024;
constexpr char kImagePrefix[] = "image:";
constexpr char kImageLine[] = "image: map.pgm";

// Fills a fresh temporary file beside folder/name and installs it there.
absl::Status ReplaceFile(const std::string& folder, std::string_view name, mode_t mode,
                         const std::function<absl::Status(int fd, const std::string& temp)>& fill) {
  const std::string target = absl::StrCat(folder, "/", support::AbslView(name));
  std::string temp;
  // The temporary file lies in the target's own folder, which keeps both on one file system, as a
  // rename requires.
  support::UniqueFd file(support::CreateTemp(folder, name, ".copy", mode, temp));
  if (!file.valid()) return support::FromErrno("open", temp, errno);
  absl::Status done = fill(file.get(), temp);
  if (done.ok()) done = support::Install(file, temp, target, folder);
  if (!done.ok()) {
    // The first error is the one to report, so a close error is dropped here. The unlink keeps the
    // unfinished file from staying in the folder.
    file.Close(temp).IgnoreError();
    ::unlink(temp.c_str());
  }
  return done;
}

// Hands every chunk of the file to `sink`, until the end or an error.
absl::Status ReadChunks(int fd, const std::string& path, const std::function<absl::Status(std::string_view)>& sink) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) return absl::OkStatus();
    if (got < 0) {
      // A signal interrupted the read before it got data, so it is simply tried again.
      if (errno == EINTR) continue;
      return support::FromErrno("read", path, errno);
    }
    // The view points into the reused buffer and is valid only during this call; a sink that needs
    // the bytes later must copy them.
    absl::Status taken = sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (!taken.ok()) return taken;
  }
}

// The rewritten description, or the read error.
absl::StatusOr<std::string> RewriteImageLines(std::string_view content) {
  std::string out;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // Measured without the "\n" but with a "\r" still in place: 65,535 bytes pass and 65,536 are
    // refused.
    if (line.size() >= kMaxLineBytes) return absl::OutOfRangeError("bufio.Scanner: token too long");
    // A last line without "\n" takes all that remains; otherwise the "\n" is removed along with
    // the line.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!out.empty()) out.push_back('\n');
    // The match is at the very start of the line, so an indented "image:" stays as it is. For
    // example, "image: a.pgm\r\nresolution: 0.05" becomes "image: map.pgm\nresolution: 0.05\n".
    if (absl::StartsWith(support::AbslView(line), kImagePrefix)) line = kImageLine;
    out.append(line);
  }
  out.push_back('\n');
  return out;
}

absl::Status Printed(std::string_view what, absl::Status error) {
  // The precision is needed because a string_view need not end in a NUL. The error is handed back,
  // so a caller can print and return in one statement.
  std::printf("%.*s %s\n", static_cast<int>(what.size()), what.data(), support::Text(error).c_str());
  std::fflush(stdout);
  return error;
}

}  // namespace

absl::Status UpdateMapYaml(const std::string& folder) {
  const std::string path = absl::StrCat(folder, "/map.yaml");
  support::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return Printed("Error opening file:", support::FromErrno("open", path, errno));
  std::string content;
  const absl::Status read = ReadChunks(file.get(), path, [&](std::string_view chunk) {
    content.append(chunk);
    return absl::OkStatus();
  });
  // A read error takes the place of the rewritten text, so one check below covers both failures.
  absl::StatusOr<std::string> rewritten = read.ok() ? RewriteImageLines(content) : absl::StatusOr<std::string>(read);
  if (!rewritten.ok()) return Printed("Error reading file:", rewritten.status());
  // Closed before the replacement, so that a close error is returned while the old file is still
  // in place.
  if (absl::Status closed = file.Close(path); !closed.ok()) return Printed("Error closing file:", closed);
  absl::Status written = ReplaceFile(folder, "map.yaml", 0644, [&](int fd, const std::string& temp) {
    return support::WriteAll(fd, *rewritten, temp);
  });
  if (!written.ok()) return Printed("Error writing file:", written);
  return absl::OkStatus();
}

absl::Status CopyFilesFromSourceTransactionality(const std::string& source, const std::string& destination) {
  // Without this test a failed copy would remove the folder that is also the source. Only the text
  // is compared, so the caller must pass both paths in the same form.
  if (source == destination) return absl::OkStatus();
  for (const char* name : {"map.pbstream", "usemap.pgm", "map.yaml"}) {
    absl::Status copied = CopyFileFromSource(source, destination, name);
    if (copied.ok()) continue;
    support::Errorf("copy file %s err: %s", name, support::Text(copied));
    std::error_code error;
    // Files copied earlier in the loop go too: if "usemap.pgm" fails, the new "map.pbstream" is
    // removed with the folder. The copy error is returned even when the removal fails.
    std::filesystem::remove_all(destination, error);
    if (error) support::Errorf("remove dst dir %s fail, err: %s", destination, error.message());
    return copied;
  }
  return absl::OkStatus();
}

absl::Status CopyFileFromSource(const std::string& source, const std::string& destination, std::string_view name) {
  const std::string from_path = absl::StrCat(source, "/", support::AbslView(name));
  support::UniqueFd from(::open(from_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from.valid()) return support::FromErrno("open", from_path, errno);
  // The source is already open at this point, so a missing source file creates nothing in the
  // destination.
  absl::Status copied = ReplaceFile(destination, name, 0666, [&](int to, const std::string& temp) {
    return ReadChunks(from.get(), from_path,
                      [&](std::string_view chunk) { return support::WriteAll(to, chunk, temp); });
  });
  if (!copied.ok()) return copied;
  // The new file is already installed here, yet a close error still counts as a failed copy.
  return from.Close(from_path);
}

}  // namespace qv::taskmanager

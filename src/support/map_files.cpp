/*
 * Copies a stream into a map file so that the final name changes only once the content is
 * complete. SaveMapFile checks the names, makes the folder, fills the temporary file through
 * CopyStream and hands it to Install. Name and folder errors go straight back to the caller; from
 * the open onwards, errors also pass through Logged.
 */
#include "support/map_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "absl/strings/str_cat.h"
#include "support/file_io.h"
#include "support/log.h"
#include "support/path_exists.h"
#include "support/status.h"

namespace qv::support {
namespace {

constexpr mode_t kMapDirMode = 0777;
constexpr mode_t kFileMode = 0666;

absl::Status CopyStream(std::istream& content, int fd, std::string_view path) {
  std::vector<char> buffer(64 * 1024);
  while (content) {
    // The last read comes up short and sets eof and fail together, so its bytes are written before
    // the state is tested: 150000 bytes go out as 65536, 65536 and 18928.
    content.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(content.gcount()));
    if (absl::Status written = WriteAll(fd, chunk, path); !written.ok()) return written;
  }
  if (!content.eof())
    return absl::DataLossError(absl::StrCat("read content of ", AbslView(path), ": stream failed"));
  return absl::OkStatus();
}

// Logs the error's text at error level and hands it back.
absl::Status Logged(absl::Status error) {
  // The text is an argument and not the format, so a percent sign in a path is printed as it is.
  Errorf("%s", Text(error));
  return error;
}

}  // namespace

absl::StatusOr<std::string> SaveMapFile(std::istream& content, std::string_view folder, std::string_view base,
                                        std::string_view file_name) {
  for (std::string_view name : {folder, file_name}) {
    if (absl::Status checked = CheckFileName(name); !checked.ok()) return checked;
  }
  const std::string map_folder = CleanPath(absl::StrCat(AbslView(base), "/map/", AbslView(folder)));
  absl::StatusOr<bool> exists = PathExists(map_folder);
  // A failed query also leads to MakeDirs, whose own error is then the one returned.
  if (!exists.ok() || !*exists) {
    if (absl::Status made = MakeDirs(map_folder, kMapDirMode); !made.ok()) return made;
  }
  const std::string final_path = absl::StrCat(map_folder, "/", AbslView(file_name));
  const std::string temp = absl::StrCat(final_path, "bak");
  UniqueFd file(::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (!file.valid()) return Logged(FromErrno("open", temp, errno));
  absl::Status saved = CopyStream(content, file.get(), temp);
  if (saved.ok()) saved = Install(file, temp, final_path, map_folder);
  if (!saved.ok()) {
    // A partial file must not stay beside the installed one.
    file.Close(temp).IgnoreError();
    ::unlink(temp.c_str());
    return Logged(saved);
  }
  return final_path;
}

}  // namespace qv::support

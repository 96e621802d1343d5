/*
 * Downloads one object so that the target path changes only once the content is complete.
 * DownloadObjectVersions builds the client from the current configuration and hands GetObject a
 * FileSink, which opens a temporary file on a successful answer and counts bytes as they are
 * written. Commit then installs that file under the target name; on any other way out the sink's
 * destructor removes it.
 */
#include "support/s3_download.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/strings/str_format.h"
#include "support/file_io.h"
#include "support/log.h"
#include "support/s3_client.h"
#include "support/status.h"

namespace qv::support {
namespace {

constexpr mode_t kFileMode = 0666;

// Writes into a fresh hidden file beside the target and installs it by
// rename; a sink that is not committed removes its file.
class FileSink : public ObjectSink {
 public:
  FileSink(std::string path, std::uint64_t max_bytes) : path_(std::move(path)), max_bytes_(max_bytes) {
    const size_t slash = path_.rfind('/');
    // "/data/a.pgm" splits into "/data" and "a.pgm", and a bare "a.pgm" gets the folder ".".
    // "/a.pgm" needs its own case, since the text before its slash is empty.
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    base_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override { Discard(); }

  // The local file was asked for: the storage answered with the object.
  bool started() const { return started_; }

  absl::Status Open() override {
    // Set before the file is created, so that a failure to create it also counts as a local
    // failure and gets logged.
    started_ = true;
    const int fd = CreateTemp(folder_, base_, ".download", kFileMode, temp_);
    if (fd < 0) {
      // Saved first, because later calls may overwrite errno. Clearing temp_ keeps Discard from
      // unlinking a file that was not created.
      const int err = errno;
      temp_.clear();
      return FromErrno("open", path_, err);
    }
    file_ = std::make_unique<UniqueFd>(fd);
    return absl::OkStatus();
  }

  absl::Status Write(std::string_view bytes) override {
    // written_ never exceeds max_bytes_, so the subtraction cannot wrap, whereas adding the sizes
    // could. With a limit of 10 and 7 written, 3 more bytes pass and 4 are refused whole.
    if (bytes.size() > max_bytes_ - written_) {
      return absl::ResourceExhaustedError(
          absl::StrFormat("download %s: object larger than the limit of %d bytes", path_, max_bytes_));
    }
    written_ += bytes.size();
    return WriteAll(file_->get(), bytes, path_);
  }

  // Installs the whole content under the target name.
  absl::Status Commit() {
    // Open is not called for an empty object, so the empty file is created here.
    if (!started_) {
      if (absl::Status opened = Open(); !opened.ok()) return opened;
    }
    absl::Status installed = Install(*file_, temp_, path_, folder_);
    // The temporary name no longer belongs to the sink. After a failed install it stays set, and
    // the destructor removes the file.
    if (installed.ok()) temp_.clear();
    return installed;
  }

  void Discard() {
    if (file_) file_->Close(temp_).IgnoreError();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

 private:
  std::string path_;
  std::string folder_;
  std::string base_;
  std::string temp_;
  std::unique_ptr<UniqueFd> file_;
  const std::uint64_t max_bytes_;
  std::uint64_t written_ = 0;
  bool started_ = false;
};

absl::Status Logged(absl::Status error) {
  Println(Text(error));
  return error;
}

}  // namespace

absl::Status DownloadObjectVersions(std::string_view key, std::string_view version_id, const std::string& path) {
  absl::StatusOr<Config> config = NewConfig();
  if (!config.ok()) return config.status();
  const Settings settings = GetSettings();
  absl::StatusOr<Client> client = GetS3Client(*config, settings.time_limits);
  if (!client.ok()) return client.status();

  // Touches no disk yet; a request that fails before Open leaves nothing to remove.
  FileSink file(path, settings.max_object_bytes);
  absl::Status got = client->GetObject(config->Bucket, key, version_id, file);
  // started() tells the two kinds of failure apart: a refused request is only returned, while a
  // local or transfer failure is logged too.
  if (!got.ok()) return file.started() ? Logged(got) : got;
  if (absl::Status installed = file.Commit(); !installed.ok()) return Logged(installed);
  return absl::OkStatus();
}

}  // namespace qv::support

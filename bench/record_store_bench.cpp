// Saving and reading task reports through the record store against a raw
// write + fsync + rename of the same bytes, in a temporary folder.
// Prints name=value lines.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_fail.h"
#include "bench_timing.h"
#include "cloud/operate_task_report.pb.h"
#include "support/record_files.h"

namespace {

using qv::bench::Fail;

// Used by the saves and the reads alike; only the operations per round differ, 100 for a save and
// 5000 for a read.
constexpr int kRounds = 5;
constexpr int kOpsPerRound = 100;
constexpr int kReadsPerRound = 5000;

// Median microseconds per call of `op(i)`.
double MedianUsPerOp(int ops, const std::function<void(int)>& op) {
  // Seconds become microseconds here: 0.000025 s per operation is returned as 25.0.
  return qv::bench::MedianSecondsPerOp(kRounds, ops, op) * 1e6;
}

// A finished report with every id 16 bytes long and times that agree with each other. Both save
// paths start from it, and the read check in main relies on its status.
manage_task_map::TaskReport SampleReport() {
  manage_task_map::TaskReport report;
  // The explicit length fixes the id at 16 bytes; without it the constructor would stop at the
  // first zero byte, should one be put in.
  report.mutable_id()->set_uuid(std::string("\x1f\x8a\x42\x10\x9c\x3e\x4b\x77\xa1\x05\xd2\x6e\x38\xbf\x90\x11", 16));
  report.mutable_customer_id()->set_uuid(std::string(16, '\x21'));
  report.mutable_task_schedule_id()->set_uuid(std::string(16, '\x42'));
  report.mutable_device_id()->set_uuid(std::string(16, '\x63'));
  report.mutable_created_at()->set_seconds(1'766'300'000);
  report.mutable_start_time()->set_seconds(1'766'300'060);
  report.mutable_finish_time()->set_seconds(1'766'302'460);
  // Equals finish minus start: 1,766,302,460 - 1,766,300,060 = 2400 s.
  report.mutable_execution_time()->set_seconds(2400);
  report.set_status(manage_task_map::TaskReportStatusDone);
  report.set_type(manage_task_map::CronTaskTypeCycle);
  report.set_fail_message("");
  return report;
}

// The same bytes, replaced whole the plain way; `sync_dir` also syncs the
// folder so that the rename itself survives a power cut.
void RawSave(const std::string& dir, const std::string& name, const std::string& bytes, bool sync_dir) {
  const std::string final_path = dir + "/" + name;
  // In the same folder as the final file, because rename cannot move a file across file systems.
  const std::string temp_path = final_path + ".tmp";
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("open " + temp_path);
  // A short write counts as a failure; there is no loop to write the rest.
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) Fail("write " + temp_path);
  // The data must reach the disk before the rename, or a power cut could leave the final name on a
  // file with missing contents.
  if (::fsync(fd) != 0) Fail("fsync " + temp_path);
  ::close(fd);
  // Replaces the file of the previous call in one step, so a reader finds either the old or the
  // new report.
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0) Fail("rename " + temp_path);
  if (!sync_dir) return;
  // A folder can only be opened for reading; that is enough for the fsync that makes the new name
  // durable.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0 || ::fsync(dir_fd) != 0) Fail("sync " + dir);
  ::close(dir_fd);
}

}  // namespace

int main() {
  std::string root_template = (std::filesystem::temp_directory_path() / "record_store_bench.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs the mutable string, and root
  // is copied only afterwards.
  if (::mkdtemp(root_template.data()) == nullptr) Fail("mkdtemp");
  const std::string root = root_template;
  const std::string ours_dir = root + "/ours";
  const std::string raw_dir = root + "/raw";
  // RawSave does not create its folder, so the folder must exist before the first raw save.
  std::filesystem::create_directories(raw_dir);

  manage_task_map::TaskReport report = SampleReport();
  // Serialized before the save loop below changes fail_message, so each raw save writes the same
  // bytes.
  const std::string bytes = report.SerializeAsString();

  const double ours_save_us = MedianUsPerOp(kOpsPerRound, [&](int i) {
    // Alternates with i, so consecutive saves carry different contents.
    report.set_fail_message(i % 2 ? "bumper stuck" : "");
    auto status = qv::support::SaveAsPb(ours_dir, "report", &report);
    if (!status.ok()) Fail(std::string(status.message()));
  });
  const double raw_save_us = MedianUsPerOp(kOpsPerRound, [&](int) { RawSave(raw_dir, "report", bytes, false); });
  const double raw_dirsync_save_us = MedianUsPerOp(kOpsPerRound, [&](int) { RawSave(raw_dir, "report", bytes, true); });

  manage_task_map::TaskReport read_back;
  // Reads the file left by the last save above, so the saves have to run first.
  const double ours_read_us = MedianUsPerOp(kReadsPerRound, [&](int) {
    auto status = qv::support::ReadAsPb(ours_dir + "/report", &read_back);
    if (!status.ok()) Fail(std::string(status.message()));
  });
  // The save loop changes only the message, so the status from SampleReport must come back.
  if (read_back.status() != manage_task_map::TaskReportStatusDone) Fail("report read back wrong");

  // With an error code remove_all reports failure without throwing, so a failed cleanup does not
  // lose the figures.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);

  std::printf("report_bytes=%zu\n", bytes.size());
  std::printf("ours_save_us=%.1f\n", ours_save_us);
  std::printf("raw_save_us=%.1f\n", raw_save_us);
  std::printf("raw_dirsync_save_us=%.1f\n", raw_dirsync_save_us);
  std::printf("ours_read_us=%.2f\n", ours_read_us);
  // Raw time over store time: 50 us raw against 100 us through the store prints 0.50, and a value
  // above 1 means the store is faster.
  std::printf("save_ratio_vs_dirsync=%.2f\n", raw_dirsync_save_us / ours_save_us);
  std::printf("save_ratio=%.2f\n", raw_save_us / ours_save_us);
  return 0;
}

// The edit-layout image step on a zone image that is longer than its header
// says: a 16 x 16 gray image followed by 1 GiB (a sparse file in a temporary
// folder), rendered once with one erase layout and once with no layout list
// (the file installed as it is). Prints the peak resident growth and the
// bytes read of each as name=value lines.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "bench_fail.h"
#include "cloud/operate_zone.pb.h"
#include "support/log.h"
#include "support/uuid.h"
#include "taskmanager/render/edit_layout.h"
#include "taskmanager/store/store_layout.h"
#include "testkit/ids.h"
#include "testkit/proc_kb.h"
#include "testkit/record_root.h"
#include "testkit/scratch.h"

namespace {

using qv::bench::Fail;
using qv::taskmanager::RecordKind;

constexpr char kZone[] = "3d6f0a1b-2c3d-4e5f-8a6b-7c8d9e0f1a2b";
constexpr char kNative[] = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f2a3b4c5d";
constexpr int kSide = 16;
constexpr std::uint64_t kTailBytes = std::uint64_t{1} << 30;

long ProcFigure(const char* file, const char* key) {
  const long value = qv::testkit::ProcKb(::getpid(), file, key);
  if (value < 0) Fail(std::string("no ") + key + " in /proc/self/" + file);
  return value;
}

struct Cost {
  double peak_growth_mb = 0;
  double read_mb = 0;
};

// The peak resident size during `step` above the size before it, and the
// bytes the process read meanwhile.
Cost Measure(const std::function<void()>& step) {
  (void)qv::testkit::ResetPeakRss();  // the peak starts again from now
  const long before_kb = ProcFigure("status", "VmRSS");
  const long read_before = ProcFigure("io", "rchar");
  step();
  Cost cost;
  cost.peak_growth_mb = (ProcFigure("status", "VmHWM") - before_kb) / 1024.0;
  cost.read_mb = (ProcFigure("io", "rchar") - read_before) / 1048576.0;
  return cost;
}

void SaveZoneRecords(const qv::support::UUID& zone) {
  manage_task_map::ZoneData data;
  *data.mutable_id() = qv::testkit::PbId(kZone);
  *data.mutable_zonenativeid() = qv::testkit::PbId(kNative);
  manage_task_map::ZoneInfo info;
  *info.mutable_id() = qv::testkit::PbId(kNative);
  if (!qv::taskmanager::SaveRecord(RecordKind::kZone, zone, &data).ok() ||
      !qv::taskmanager::SaveRecord(RecordKind::kZoneInfo, *qv::support::UUID::Parse(kNative), &info).ok()) {
    Fail("cannot save the zone's records");
  }
}

// The image and then the tail, which the file system keeps as a hole.
void WriteLongImage(const std::string& path) {
  {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << kSide << " " << kSide << "\n255\n" << std::string(kSide * kSide, '\0');
    if (!out) Fail("cannot write " + path);
  }
  std::error_code error;
  std::filesystem::resize_file(path, std::filesystem::file_size(path) + kTailBytes, error);
  if (error) Fail("cannot grow " + path + ": " + error.message());
}

std::vector<manage_task_map::EditLayouts> OneEraseWall() {
  manage_task_map::EditLayouts wall;
  *wall.mutable_id() = qv::testkit::PbId("5f0b7a3c-1d2e-4f60-8a9b-0c1d2e3f4a5b");
  wall.set_type(manage_task_map::erase);
  wall.set_desc_type(manage_task_map::virtualWall);
  wall.mutable_start_point()->set_x(2);
  wall.mutable_start_point()->set_y(2);
  wall.mutable_end_point()->set_x(12);
  wall.mutable_end_point()->set_y(2);
  return {wall};
}

Cost Render(const qv::support::UUID& zone, std::vector<manage_task_map::EditLayouts>* layouts,
            std::uint64_t want_size) {
  const Cost cost = Measure([&] {
    if (!qv::taskmanager::SaveEditLatoutPGM(zone, layouts).ok()) Fail("the image step failed");
  });
  const std::string installed = qv::taskmanager::ZoneFolder(zone) + "/map.pgm";
  std::error_code error;
  if (std::filesystem::file_size(installed, error) != want_size || error) Fail("map.pgm has the wrong size");
  std::filesystem::remove(installed, error);
  return cost;
}

}  // namespace

int main() {
  qv::testkit::ScratchDir scratch;
  const qv::testkit::ScopedRecordRoot record_root(scratch.path().string());
  qv::support::GetLogger().SetLevel(qv::support::Level::kError);
  const qv::support::UUID zone = *qv::support::UUID::Parse(kZone);
  SaveZoneRecords(zone);
  std::filesystem::create_directories(qv::taskmanager::ZoneFolder(zone));
  const std::string image = qv::taskmanager::ZoneFolder(zone) + "/usemap.pgm";
  WriteLongImage(image);
  const std::uint64_t header_and_pixels = std::filesystem::file_size(image) - kTailBytes;

  std::vector<manage_task_map::EditLayouts> layouts = OneEraseWall();
  const Cost with_layout = Render(zone, &layouts, header_and_pixels);
  const Cost without_layouts = Render(zone, nullptr, header_and_pixels + kTailBytes);

  std::printf("image_file_mb=%.0f\n", (header_and_pixels + kTailBytes) / 1048576.0);
  std::printf("with_layout_read_mb=%.2f\n", with_layout.read_mb);
  std::printf("without_layouts_read_mb=%.0f\n", without_layouts.read_mb);
  std::printf("with_layout_peak_rss_growth_mb=%.1f\n", with_layout.peak_growth_mb);
  std::printf("without_layouts_peak_rss_growth_mb=%.1f\n", without_layouts.peak_growth_mb);
  return 0;
}

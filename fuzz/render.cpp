// The edit-layout renderer's geometry: layouts of any shape, size and
// position painted into a small gray map give an error or an image of the
// map's size, within the painting budget's time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "cloud/operate_edit_layout.pb.h"
#include "fuzz_check.h"
#include "taskmanager/pnm/image.h"
#include "taskmanager/render/fusion.h"

namespace {

constexpr int kMaxSide = 64;
constexpr int kMaxLayouts = 4;
constexpr int kMaxPoints = 8;

// Coordinates are always finite, since the provider draws between the type's lowest and highest
// values. Once the input runs out, ConsumeBool gives false and the range gives its minimum, so
// each further coordinate is -128.
double Coordinate(FuzzedDataProvider& input) {
  // Mostly near the image, sometimes anywhere a double reaches.
  if (input.ConsumeBool()) return input.ConsumeFloatingPoint<double>();
  return input.ConsumeFloatingPointInRange<double>(-2.0 * kMaxSide, 2.0 * kMaxSide);
}

void FillPose(FuzzedDataProvider& input, pose::Pose* pose) {
  pose->set_x(Coordinate(input));
  pose->set_y(Coordinate(input));
}

// A count of 0 still leaves the field present but empty, a different case from a field that was
// never set.
void FillPoses(FuzzedDataProvider& input, pose::Poses* poses) {
  const int count = input.ConsumeIntegralInRange(0, kMaxPoints);
  for (int i = 0; i < count; ++i) FillPose(input, poses->add_poses());
}

manage_task_map::EditLayouts Layout(FuzzedDataProvider& input) {
  manage_task_map::EditLayouts layout;
  layout.set_type(input.ConsumeBool() ? manage_task_map::erase : manage_task_map::forbidden);
  layout.set_desc_type(static_cast<manage_task_map::EditLayoutDescType>(input.ConsumeIntegralInRange(0, 3)));
  // Each shape field is set or left out regardless of desc_type, so a layout may lack the points
  // its kind needs or carry those of another.
  if (input.ConsumeBool()) FillPose(input, layout.mutable_start_point());
  if (input.ConsumeBool()) FillPose(input, layout.mutable_end_point());
  if (input.ConsumeBool()) FillPoses(input, layout.mutable_rectangle());
  if (input.ConsumeBool()) FillPoses(input, layout.mutable_points());
  // The near range starts at -1 so that negative and zero radii come up often.
  layout.set_radius(input.ConsumeBool() ? input.ConsumeFloatingPoint<float>()
                                        : input.ConsumeFloatingPointInRange<float>(-1, kMaxSide));
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int width = input.ConsumeIntegralInRange(1, kMaxSide);
  const int height = input.ConsumeIntegralInRange(1, kMaxSide);
  std::vector<manage_task_map::EditLayouts> layouts(input.ConsumeIntegralInRange(0, kMaxLayouts));
  for (auto& layout : layouts) layout = Layout(input);

  // A valid all-black map: width 3 and height 2 give "P5\n3 2\n255\n" and six zero bytes.
  const std::string map = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
                          std::string(std::size_t(width) * std::size_t(height), '\0');
  std::vector<manage_task_map::EditLayouts> flipped = layouts;
  // The map is well formed, so the flip must succeed whatever the coordinates. It changes the
  // layouts in place, before they are painted.
  QV_FUZZ_CHECK(qv::taskmanager::ChangeCoordinateFromLeftBottomToUppon(map, &flipped).ok());
  absl::StatusOr<std::string> painted = qv::taskmanager::FusionEditLayout(map, &flipped);
  // Refusing a layout is a allowed result; only a returned image is checked.
  if (!painted.ok()) return 0;
  absl::StatusOr<qv::taskmanager::PnmImage> image = qv::taskmanager::DecodePnm(*painted);
  QV_FUZZ_CHECK(image.ok());
  QV_FUZZ_CHECK(image->width == width && image->height == height && image->IsGray8());
  // The map starts at 0, so any value besides 0 and 255 would come from wrong painting.
  for (char pixel : image->samples) QV_FUZZ_CHECK(pixel == '\0' || pixel == '\xff');
  return 0;
}

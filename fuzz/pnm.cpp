// The PNM codec: any bytes decode or give an error, a decoded image agrees
// with its header and fits its bound, and an 8-bit gray image survives
// encoding and decoding unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "taskmanager/pnm/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  absl::StatusOr<qv::taskmanager::PnmImage> image = qv::taskmanager::DecodePnm(file);
  if (!image.ok()) return 0;
  absl::StatusOr<qv::taskmanager::PnmHeader> header = qv::taskmanager::ReadPnmHeader(file);
  QV_FUZZ_CHECK(header.ok());
  QV_FUZZ_CHECK(header->width == image->width && header->height == image->height);
  const std::uint64_t sample_bytes = image->max_value < 256 ? 1 : 2;
  QV_FUZZ_CHECK(image->samples.size() == std::uint64_t(image->width) * std::uint64_t(image->height) *
                                             std::uint64_t(image->channels) * sample_bytes);
  QV_FUZZ_CHECK(image->samples.size() <= qv::taskmanager::kMaxPnmDecodedBytes);
  if (!image->IsGray8()) return 0;

  absl::StatusOr<std::string> encoded = qv::taskmanager::EncodeRawPgm(*image);
  QV_FUZZ_CHECK(encoded.ok());
  absl::StatusOr<qv::taskmanager::PnmImage> again = qv::taskmanager::DecodePnm(*encoded);
  QV_FUZZ_CHECK(again.ok());
  QV_FUZZ_CHECK(again->width == image->width && again->height == image->height && again->IsGray8());
  QV_FUZZ_CHECK(again->samples == image->samples);
  return 0;
}

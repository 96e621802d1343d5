// The record readers, binary and JSON, over a file holding the input. A
// failed JSON read leaves the list as it was.
#include "support/record_files.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "robot/wc_clean_task.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/qv-fuzz-record-" + std::to_string(getpid());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    QV_FUZZ_CHECK(out.good());
  }
  wc_clean_task::WcCleanTaskDesc record;
  if (qv::support::ReadAsPb(path, &record).ok()) {
    wc_clean_task::WcCleanTaskDesc again;
    QV_FUZZ_CHECK(again.ParseFromString(record.SerializeAsString()));
  }

  const std::vector<std::string> before = {"kept"};
  std::vector<std::string> texts = before;
  if (!qv::support::ReadAsJson(path, &texts).ok()) QV_FUZZ_CHECK(texts == before);
  return 0;
}

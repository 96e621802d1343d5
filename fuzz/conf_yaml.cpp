// The YAML configuration readers: any text gives a configuration or an
// error, and an error leaves the configuration as it was.
#include "taskmanager/app/conf_yaml.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  qv::taskmanager::RunConfig run;
  run.server.run_mode = "before";
  run.server.heap_size = 3;
  run.database.name = "before";
  if (!qv::taskmanager::DecodeRunConfig(text, &run).ok()) {
    QV_FUZZ_CHECK(run.server.run_mode == "before" && run.server.heap_size == 3 && run.database.name == "before");
  }

  qv::taskmanager::EnvsConfig envs;
  (void)qv::taskmanager::DecodeEnvsConfig(text, &envs);
  return 0;
}

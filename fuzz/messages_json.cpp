// The robot-message JSON reader: on error the target is left as it was; an
// accepted text is written again, and that text reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "messages/json_form.h"
#include "robot/wc_clean_task.pb.h"

namespace {

wc_clean_task::WcCleanTaskDesc Prefilled() {
  wc_clean_task::WcCleanTaskDesc task;
  task.set_name("before");
  task.set_end_time(7);
  task.mutable_observation_point()->set_x(1.5);
  task.add_sub_task_desc();
  return task;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const wc_clean_task::WcCleanTaskDesc before = Prefilled();
  wc_clean_task::WcCleanTaskDesc target = before;
  if (!qv::messages::FromJson(text, &target).ok()) {
    QV_FUZZ_CHECK(target.SerializeAsString() == before.SerializeAsString());
    return 0;
  }
  absl::StatusOr<std::string> written = qv::messages::ToJson(target);
  if (!written.ok()) return 0;  // NaN and the infinities have no JSON form
  wc_clean_task::WcCleanTaskDesc again;
  QV_FUZZ_CHECK(qv::messages::FromJson(*written, &again).ok());
  QV_FUZZ_CHECK(again.SerializeAsString() == target.SerializeAsString());
  return 0;
}

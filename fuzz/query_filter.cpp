// The query toolkit's filter evaluation: any filter tree (wire bytes) over a
// task with fields of every kind gives a result or an error, the same one
// each time.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "query/collection_operators.pb.h"
#include "query/filter.h"
#include "query/message_subject.h"
#include "robot/wc_clean_task.pb.h"
#include "testkit/filter_task.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  toolkit::api::Filtering filtering;
  if (!filtering.ParseFromArray(data, static_cast<int>(size))) return 0;
  static const wc_clean_task::WcCleanTaskDesc task = qv::testkit::FilterTask();
  const qv::query::MessageSubject subject(&task);
  const qv::query::FilterResult first = qv::query::Filter(&filtering, subject);
  const qv::query::FilterResult second = qv::query::Filter(&filtering, subject);
  QV_FUZZ_CHECK(first.passes == second.passes && first.error == second.error);
  QV_FUZZ_CHECK(first.error.ok() || !first.passes);
  return 0;
}

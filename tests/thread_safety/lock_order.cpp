// Two mutexes with a declared order. Built only by the lock-order checks
// (CMakeLists.txt beside this file): in order it compiles; with
// QV_LOCK_ORDER_INVERTED the inverted function must fail the build.
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace {

class Ledger {
 public:
  void MoveInOrder() ABSL_LOCKS_EXCLUDED(outer_mu_, inner_mu_) {
    absl::MutexLock outer(&outer_mu_);
    absl::MutexLock inner(&inner_mu_);
    ++entries_;
  }

#ifdef QV_LOCK_ORDER_INVERTED
  void MoveInverted() ABSL_LOCKS_EXCLUDED(outer_mu_, inner_mu_) {
    absl::MutexLock inner(&inner_mu_);
    absl::MutexLock outer(&outer_mu_);
    ++entries_;
  }
#endif

 private:
  absl::Mutex outer_mu_ ABSL_ACQUIRED_BEFORE(inner_mu_);
  absl::Mutex inner_mu_;
  int entries_ ABSL_GUARDED_BY(inner_mu_) = 0;
};

}  // namespace

void MoveEntries() {
  Ledger ledger;
  ledger.MoveInOrder();
#ifdef QV_LOCK_ORDER_INVERTED
  ledger.MoveInverted();
#endif
}

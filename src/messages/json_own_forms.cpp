#include "messages/json_own_forms.h"

#include <atomic>
#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"

namespace qv::messages {
namespace {

using FormMap = absl::flat_hash_map<std::string, OwnJsonForm>;

// Readers take the current map without a lock; a registration publishes a
// new copy. Every copy is kept, so a reader's map never goes away (there are
// as many as registrations: a handful).
class Registry {
 public:
  void Register(std::string_view full_name, OwnJsonForm form) {
    absl::MutexLock lock(&mutex_);
    auto next = std::make_unique<FormMap>(maps_.empty() ? FormMap() : *maps_.back());
    (*next)[std::string(full_name)] = form;
    current_.store(next.get(), std::memory_order_release);
    maps_.push_back(std::move(next));
  }

  const OwnJsonForm* Find(std::string_view full_name) const {
    const FormMap* map = current_.load(std::memory_order_acquire);
    if (map == nullptr) return nullptr;
    auto it = map->find(absl::string_view(full_name.data(), full_name.size()));
    return it == map->end() ? nullptr : &it->second;
  }

 private:
  absl::Mutex mutex_;
  std::vector<std::unique_ptr<FormMap>> maps_ ABSL_GUARDED_BY(mutex_);
  std::atomic<const FormMap*> current_{nullptr};
};

// Built on first use, so registrations from other files' start-up objects
// find it whatever their order.
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

void RegisterOwnJsonForm(std::string_view full_name, OwnJsonForm form) { TheRegistry().Register(full_name, form); }

const OwnJsonForm* FindOwnJsonForm(std::string_view full_name) { return TheRegistry().Find(full_name); }

}  // namespace qv::messages

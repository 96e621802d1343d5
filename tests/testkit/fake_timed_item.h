#pragma once
// A scripted timed item for the heap and runner tests.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "taskmanager/scheduler/item.h"

namespace qv::taskmanager::testing {

class FakeItem : public HeapVal {
 public:
  FakeItem(std::string name, std::int64_t v) : name(std::move(name)), v(v) {}

  std::int64_t GetV() const override { return v.load(); }
  bool HasNext() override { return true; }
  void Run() override {
    ++runs;
    if (on_run) on_run();
  }
  bool UpdateHeapVal(const HeapVal&) override { return true; }
  bool UpdateV() override {
    if (!keeps_going) return false;
    v += step;
    return true;
  }
  bool SkipLate(std::int64_t now) override {
    ++skips;
    if (!keeps_going) return false;
    v = now + step;
    return true;
  }
  std::string ToText() const override { return name; }

  const std::string name;
  std::atomic<std::int64_t> v;
  std::int64_t step = 60;   // how far UpdateV and SkipLate move the time
  bool keeps_going = true;  // false: UpdateV and SkipLate ask to leave
  std::function<void()> on_run;
  int runs = 0;
  int skips = 0;
};

inline std::shared_ptr<FakeItem> Fake(std::string name, std::int64_t v) {
  return std::make_shared<FakeItem>(std::move(name), v);
}

}  // namespace qv::taskmanager::testing

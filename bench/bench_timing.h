#pragma once
// Timing helpers shared by the benchmark programs.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace qv::bench {

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median seconds per call of `op(i)` over `rounds` rounds of `ops` calls.
inline double MedianSecondsPerOp(int rounds, int ops, const std::function<void(int)>& op) {
  std::vector<double> per_op;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ops; ++i) op(i);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    per_op.push_back(took.count() / ops);
  }
  return Median(per_op);
}

}  // namespace qv::bench

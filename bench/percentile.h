#pragma once
// The p-th share (0..1) of a bench's figures, the nearest one.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace bench

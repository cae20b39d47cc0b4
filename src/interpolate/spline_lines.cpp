#include "interpolate/spline_lines.h"

#include "utils/allocate.h"

namespace quor {

void spline_line_workspace::reserve(int order, int n, const allocation_failure& on_failure) {
  // Grows only: one workspace serves the lines of every dimension of a
  // construction without reallocating.
  const std::size_t points = n > 0 ? static_cast<std::size_t>(n) : 0;
  const std::size_t rows = static_cast<std::size_t>(std::max(order, 0)) + 1;
  if (table_.size() < rows * points) {
    allocate_zeroed(table_, {rows, points}, on_failure);
  }
  if (n_ < points) {
    // The packs: the samples, the five coefficient rows, gamma and y.
    allocate_zeroed(packs_, {std::size_t{8}, points}, on_failure);
    allocate_zeroed(alpha_, {points}, on_failure);
    n_ = points;
  }
}

}  // namespace quor

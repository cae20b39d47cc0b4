#include "interpolate/node_spline_3d.h"

#include <algorithm>

#include "utils/allocate.h"

namespace quor {

void node_passes::reserve(const node_grid_3d& g, int worker_count) {
  const std::size_t n1 = static_cast<std::size_t>(g.order[0]) + 1;
  const std::size_t n2 = static_cast<std::size_t>(g.order[1]) + 1;
  const std::size_t n3 = static_cast<std::size_t>(g.order[2]) + 1;
  const std::size_t nodes = g.nodes();
  if (dim3.size() != n3 * nodes) {
    allocate_zeroed(dim3, {n3, nodes}, allocation_failure::names("spline pass along dimension 3"));
  }
  if (dim2.size() != n2 * nodes) {
    allocate_zeroed(dim2, {n2, nodes}, allocation_failure::names("spline pass along dimension 2"));
  }
  workers.resize(static_cast<std::size_t>(std::max(worker_count, 1)));
  for (worker_t& w : workers) {
    for (int d = 0; d < 3; ++d) w.lines.reserve(g.order[d], g.num_points[d]);
    const std::size_t radial =
        n1 * static_cast<std::size_t>(g.num_points[0]) * n2 * node_pass_chunk;
    if (w.radial.size() != radial) {
      allocate_zeroed(w.radial, {radial},
                      allocation_failure::names("spline pass along dimension 1"));
    }
  }
}

void node_passes::release() {
  quor::release(dim3);
  quor::release(dim2);
  workers.clear();
}

void pass_dimension_3(const node_grid_3d& g, const double* values, node_passes& p) {
  const std::size_t n3 = static_cast<std::size_t>(g.order[2]) + 1;
  const std::size_t N12 =
      static_cast<std::size_t>(g.num_points[0]) * static_cast<std::size_t>(g.num_points[1]);
  // Line (i1, i2) = i1 + N1 i2.
  parallel_ranges(N12, static_cast<int>(p.workers.size()),
                  [&](std::size_t begin, std::size_t end, int w) {
                    solve_spline_lines(
                        g.order[2], g.periodic[2], g.num_points[2], g.h[2], end - begin,
                        [&](std::size_t l, int i3) {
                          return values[begin + l + N12 * static_cast<std::size_t>(i3)];
                        },
                        [&](std::size_t l, int i3, int k3, double v) {
                          p.dim3[static_cast<std::size_t>(k3) +
                                 n3 * (begin + l + N12 * static_cast<std::size_t>(i3))] = v;
                        },
                        p.workers[static_cast<std::size_t>(w)].lines);
                  });
}

void pass_dimension_2(const node_grid_3d& g, int k3, node_passes& p) {
  const std::size_t n2 = static_cast<std::size_t>(g.order[1]) + 1;
  const std::size_t n3 = static_cast<std::size_t>(g.order[2]) + 1;
  const std::size_t N1 = static_cast<std::size_t>(g.num_points[0]);
  const std::size_t N2 = static_cast<std::size_t>(g.num_points[1]);
  const std::size_t lines = N1 * static_cast<std::size_t>(g.num_points[2]);
  // Line (i1, i3) = i1 + N1 i3; node (i1, i2, i3).
  auto node = [&](std::size_t line, int i2) {
    return line % N1 + N1 * (static_cast<std::size_t>(i2) + N2 * (line / N1));
  };
  parallel_ranges(lines, static_cast<int>(p.workers.size()),
                  [&](std::size_t begin, std::size_t end, int w) {
                    solve_spline_lines(
                        g.order[1], g.periodic[1], g.num_points[1], g.h[1], end - begin,
                        [&](std::size_t l, int i2) {
                          return p.dim3[static_cast<std::size_t>(k3) + n3 * node(begin + l, i2)];
                        },
                        [&](std::size_t l, int i2, int k2, double v) {
                          p.dim2[static_cast<std::size_t>(k2) + n2 * node(begin + l, i2)] = v;
                        },
                        p.workers[static_cast<std::size_t>(w)].lines);
                  });
}

void radial_cell_cache::reset(const node_grid_3d& grid, const std::vector<double>* values, int nq,
                              std::size_t max_cells) {
  grid_ = grid;
  values_ = values;
  nq_ = nq;
  max_cells_ = std::max<std::size_t>(max_cells, 1);
  entries_.clear();
  clock_ = 0;
}

void radial_cell_cache::clear() {
  values_ = nullptr;
  nq_ = 0;
  entries_.clear();
}

const double* radial_cell_cache::cell(int i1) {
  ++clock_;
  for (entry& e : entries_) {
    if (e.i1 == i1) {
      e.used = clock_;
      return e.blocks.data();
    }
  }
  // Missing: reuse the least recently used entry once the cache is full.
  entry* slot = nullptr;
  if (entries_.size() < max_cells_) {
    slot = &entries_.emplace_back();
  } else {
    slot = &*std::min_element(entries_.begin(), entries_.end(),
                              [](const entry& a, const entry& b) { return a.used < b.used; });
  }
  // Marked empty while it is rebuilt, so that a stop cannot leave a cell
  // labelled with an index whose coefficients it does not hold.
  slot->i1 = -1;
  build(i1, workers_, slot->blocks);
  slot->i1 = i1;
  slot->used = clock_;
  return slot->blocks.data();
}

void radial_cell_cache::build(int i1, int workers, std::vector<double>& blocks) {
  const std::size_t nq = static_cast<std::size_t>(nq_);
  const std::size_t n1 = static_cast<std::size_t>(grid_.order[0]) + 1;
  const std::size_t n2 = static_cast<std::size_t>(grid_.order[1]) + 1;
  const std::size_t block = grid_.powers() * nq;
  if (blocks.size() != cell_size()) {
    release(blocks);
    allocate_zeroed(blocks, {block, grid_.angular_nodes()},
                    allocation_failure::names("coefficients of a radial cell"));
  }
  node_passes p;
  p.reserve(grid_, workers);
  const std::size_t at_i1 = n1 * static_cast<std::size_t>(i1);
  for (std::size_t q = 0; q < nq; ++q) {
    pass_dimension_3(grid_, values_->data() + q * grid_.nodes(), p);
    for (int k3 = 0; k3 <= grid_.order[2]; ++k3) {
      pass_dimension_2(grid_, k3, p);
      pass_dimension_1(
          grid_, p, [](std::size_t) { return true; },
          [&](std::size_t a, const double* lines, std::size_t stride, int) {
            double* b = blocks.data() + block * a;
            for (std::size_t k2 = 0; k2 < n2; ++k2) {
              const double* c = lines + stride * k2 + at_i1;
              for (std::size_t k1 = 0; k1 < n1; ++k1) {
                b[q + nq * (k1 + n1 * (k2 + n2 * static_cast<std::size_t>(k3)))] = c[k1];
              }
            }
          });
    }
  }
}

}  // namespace quor

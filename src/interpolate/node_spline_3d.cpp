/*
 * Forms tensor-product spline coefficients from node values by running the construction passes in
 * a fixed order. pass_dimension_3 solves one quantity's lines into node_passes::dim3,
 * pass_dimension_2 turns one power k3 of those into dim2, and pass_dimension_1 solves the radial
 * lines chunk by chunk into each worker's radial buffer. The passes read scratch the previous pass
 * left behind, so node_passes must be reserved for the grid first, and the order 3, 2, 1 has to be
 * kept for every quantity and k3. make_node_spline_slices reduces the radial lines straight into
 * slice sums. radial_cell_cache instead copies the coefficients of a window of cells into kept
 * entries, which it reuses least recently used first.
 */
#include "interpolate/node_spline_3d.h"

#include <algorithm>

#include "utils/allocate.h"
#include "utils/stop.h"

namespace quor {

// Buffers are reallocated only when their size differs, so repeated calls for the same grid keep
// them; a worker_count below 1 still gives one worker.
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
    // One chunk holds n2 solved lines of n1 * N1 coefficients for each of node_pass_chunk angular
    // nodes: at order 5 with N1 = 9 that is 6 * 9 * 6 * 16 = 5184 doubles.
    const std::size_t radial =
        n1 * static_cast<std::size_t>(g.num_points[0]) * n2 * node_pass_chunk;
    if (w.radial.size() != radial) {
      allocate_zeroed(w.radial, {radial},
                      allocation_failure::names("spline pass along dimension 1"));
    }
  }
}

// Frees the scratch; reserve must run again before the next pass.
void node_passes::release() {
  quor::release(dim3);
  quor::release(dim2);
  workers.clear();
}

void pass_dimension_3(const node_grid_3d& g, const double* values, node_passes& p) {
  // i3 is the slowest index of one quantity's values, so the line through (i1, i2) steps by N12 in
  // the input. Its output starts at node i1 + N1 i2 and steps by n3 * N12 into dim3.
  const std::ptrdiff_t n3 = g.order[2] + 1;
  const std::ptrdiff_t N12 = static_cast<std::ptrdiff_t>(g.num_points[0]) * g.num_points[1];
  // Line (i1, i2) = i1 + N1 i2 along i3.
  parallel_ranges(
      static_cast<std::size_t>(N12), static_cast<int>(p.workers.size()),
      [&](std::size_t begin, std::size_t end, int w) {
        // Each worker solves a contiguous range of lines with its own workspace, so no two workers
        // write the same dim3 entries.
        solve_spline_line_views(
            g.order[2], g.periodic[2], g.num_points[2], g.h[2], end - begin,
            [&](std::size_t l) {
              const std::ptrdiff_t line = static_cast<std::ptrdiff_t>(begin + l);
              return spline_line_view{values + line, N12, p.dim3.data() + n3 * line, n3 * N12, 1};
            },
            p.workers[static_cast<std::size_t>(w)].lines);
      });
}

void pass_dimension_2(const node_grid_3d& g, int k3, node_passes& p) {
  // The line through (i1, i3) starts at node i1 + N12 i3, the node with i2 = 0. Stepping i2 moves
  // N1 nodes, hence the strides n3 * N1 into dim3 (offset k3) and n2 * N1 into dim2.
  const std::ptrdiff_t n2 = g.order[1] + 1;
  const std::ptrdiff_t n3 = g.order[2] + 1;
  const std::ptrdiff_t N1 = g.num_points[0];
  const std::ptrdiff_t N12 = N1 * g.num_points[1];
  const std::size_t lines =
      static_cast<std::size_t>(N1) * static_cast<std::size_t>(g.num_points[2]);
  // Line (i1, i3) = i1 + N1 i3 along i2, from power k3 of dimension 3.
  parallel_ranges(lines, static_cast<int>(p.workers.size()),
                  [&](std::size_t begin, std::size_t end, int w) {
                    solve_spline_line_views(
                        g.order[1], g.periodic[1], g.num_points[1], g.h[1], end - begin,
                        [&](std::size_t l) {
                          const std::ptrdiff_t line = static_cast<std::ptrdiff_t>(begin + l);
                          const std::ptrdiff_t node = line % N1 + N12 * (line / N1);
                          return spline_line_view{p.dim3.data() + k3 + n3 * node, n3 * N1,
                                                  p.dim2.data() + n2 * node, n2 * N1, 1};
                        },
                        p.workers[static_cast<std::size_t>(w)].lines);
                  });
}

void make_node_spline_slice(const BatchSplineData3D& grid, const std::vector<double>& values,
                            std::initializer_list<int> quantities, double x1, int workers,
                            batch_spline_slice& slice) {
  // Wraps the one slice and its x1 in spans of length one.
  batch_spline_slice* const one[1] = {&slice};
  make_node_spline_slices(grid, values, std::span<const int>(quantities.begin(), quantities.size()),
                          std::span<const double>(&x1, 1), workers, one);
}

void make_node_spline_slices(const BatchSplineData3D& grid, const std::vector<double>& values,
                             std::span<const int> quantities, std::span<const double> x1,
                             int workers, std::span<batch_spline_slice* const> slices) {
  const node_grid_3d g{grid.num_points, grid.order, grid.periodic, grid.h_step};
  const std::size_t nq = static_cast<std::size_t>(grid.num_quantities);
  const std::size_t n1 = static_cast<std::size_t>(g.order[0]) + 1;
  const std::size_t n2 = static_cast<std::size_t>(g.order[1]) + 1;
  const std::size_t nc = n2 * (static_cast<std::size_t>(g.order[2]) + 1);
  // values must hold every quantity of the grid, not only the ones listed.
  if (values.size() < g.nodes() * nq) {
    stop_with_message("make_node_spline_slice: node values missing for a spline slice");
  }
  if (x1.size() != slices.size()) {
    stop_with_message("make_node_spline_slices: one slice per x1 is needed");
  }
  // Returns only after both checks, so an empty call still validates its arguments and allocates
  // nothing.
  if (slices.empty()) return;
  std::vector<batch_slice_location> at;
  at.reserve(slices.size());
  for (std::size_t j = 0; j < slices.size(); ++j) {
    batch_spline_slice& slice = *slices[j];
    slice.grid = grid;
    // The slice takes the grid's fields without any coefficient array of its own.
    release(slice.grid.coeff);
    slice.x1 = x1[j];
    // Sums per quantity and angular node: 2 * nc values, the second value of each pair stored nc
    // entries after the first.
    allocate_zeroed(slice.sums, {2 * nc, nq, g.angular_nodes()},
                    allocation_failure::names("sums of a batch spline slice"));
    at.push_back(locate_batch_slice(grid, x1[j]));
  }
  // The cells of dimension 1 that the slices need: the back substitution of
  // the radial lines reaches down to the first of them, and the values it
  // forms do not depend on where it stops.
  int first = at.front().cell, last = at.front().cell;
  // The window is the union of the slices' cells: slices at cells 2 and 6 solve cells 2..6 only
  // once between them.
  for (const batch_slice_location& l : at) {
    first = std::min(first, l.cell);
    last = std::max(last, l.cell);
  }
  node_passes p;
  p.reserve(g, workers);
  // dim3 is overwritten for each quantity and dim2 for each k3, so dimension 1 has to consume them
  // before the next pass runs.
  for (const int q : quantities) {
    pass_dimension_3(g, values.data() + static_cast<std::size_t>(q) * g.nodes(), p);
    for (int k3 = 0; k3 <= g.order[2]; ++k3) {
      pass_dimension_2(g, k3, p);
      pass_dimension_1(
          g, p, [](std::size_t) { return true; },
          [&](std::size_t a, const double* lines, std::size_t stride, int) {
            for (std::size_t j = 0; j < slices.size(); ++j) {
              // Each angular node is consumed by one worker, so the sums at offset 2 nc (q + nq a)
              // are written without overlap.
              double* v = slices[j]->sums.data() + 2 * nc * (static_cast<std::size_t>(q) + nq * a);
              const std::size_t cell = static_cast<std::size_t>(at[j].cell);
              for (std::size_t k2 = 0; k2 < n2; ++k2) {
                const std::size_t m = k2 + n2 * static_cast<std::size_t>(k3);
                // Reads the cell's n1 coefficients of line k2 at offset n1 * cell and adds them
                // into the pair of sums for power m = k2 + n2 k3.
                batch_slice_sums(lines + stride * k2 + n1 * cell, 1, g.order[0], at[j].t, v[m],
                                 v[nc + m]);
              }
            }
          },
          {first, last});
    }
  }
}

void radial_cell_cache::reset(const node_grid_3d& grid, const std::vector<double>* values, int nq,
                              std::size_t max_cells) {
  grid_ = grid;
  values_ = values;
  nq_ = nq;
  // max_cells is at least one, and the reserve lets cell() append entries without reallocation,
  // which keeps its entry pointers valid.
  max_cells_ = std::max<std::size_t>(max_cells, 1);
  entries_.clear();
  entries_.reserve(max_cells_);
  clock_ = 0;
}

void radial_cell_cache::clear() {
  // Keeps grid and max_cells; empty() reports true until the next reset.
  values_ = nullptr;
  nq_ = 0;
  entries_.clear();
}

const double* radial_cell_cache::cell(int i1) {
  // The clock orders entries by last use: a hit only restamps its entry.
  ++clock_;
  for (entry& e : entries_) {
    if (e.i1 == i1) {
      e.used = clock_;
      return e.blocks.data();
    }
  }
  if (values_ == nullptr || values_->size() < grid_.nodes() * static_cast<std::size_t>(nq_)) {
    stop_with_message("radial_cell_cache: node values missing for a spline cell");
  }
  // The window of cells formed: as many as are kept, around i1, inside the
  // grid; entries of cells outside it are reused, least recently used first.
  const int cells = std::max(grid_.num_points[0] - 1, 1);
  const int size =
      static_cast<int>(std::min<std::size_t>(max_cells_, static_cast<std::size_t>(cells)));
  const int first = std::clamp(i1 - size / 2, 0, std::max(cells - size, 0));
  const int last = first + size - 1;
  std::vector<entry*> targets;
  for (int c = first; c <= last; ++c) {
    entry* slot = nullptr;
    // A window cell that is already kept keeps its own entry, but it is rebuilt along with the
    // rest.
    for (entry& e : entries_) {
      if (e.i1 == c) slot = &e;
    }
    if (slot == nullptr) {
      if (entries_.size() < max_cells_) {
        slot = &entries_.emplace_back();  // reserved: the pointers taken stay valid
      } else {
        // Evicts the least recently used entry that lies outside the window and has not already
        // been chosen for another cell of it.
        for (entry& e : entries_) {
          const bool in_window = e.i1 >= first && e.i1 <= last;
          const bool taken = std::find(targets.begin(), targets.end(), &e) != targets.end();
          if (!in_window && !taken && (slot == nullptr || e.used < slot->used)) slot = &e;
        }
      }
    }
    targets.push_back(slot);
  }
  // Marked empty while they are formed, so that a stop cannot leave an
  // entry labelled with a cell whose coefficients it does not hold.
  for (entry* e : targets) e->i1 = -1;
  build(first, last, targets);
  entry* asked = nullptr;
  // Labels and timestamps are set only after build returns, so every window entry ends with the
  // same clock value.
  for (int c = first; c <= last; ++c) {
    entry* e = targets[static_cast<std::size_t>(c - first)];
    e->i1 = c;
    e->used = clock_;
    if (c == i1) asked = e;
  }
  return asked->blocks.data();
}

void radial_cell_cache::build(int first, int last, const std::vector<entry*>& targets) {
  const std::size_t nq = static_cast<std::size_t>(nq_);
  const std::size_t n1 = static_cast<std::size_t>(grid_.order[0]) + 1;
  const std::size_t n2 = static_cast<std::size_t>(grid_.order[1]) + 1;
  const std::size_t block = grid_.powers() * nq;
  for (entry* e : targets) {
    // Blocks are reallocated only when the cell size changed, for example after a reset with a
    // different nq.
    if (e->blocks.size() != cell_size()) {
      release(e->blocks);
      allocate_zeroed(e->blocks, {block, grid_.angular_nodes()},
                      allocation_failure::names("coefficients of a radial cell"));
    }
  }
  node_passes p;
  p.reserve(grid_, workers_);
  for (std::size_t q = 0; q < nq; ++q) {
    pass_dimension_3(grid_, values_->data() + q * grid_.nodes(), p);
    for (int k3 = 0; k3 <= grid_.order[2]; ++k3) {
      pass_dimension_2(grid_, k3, p);
      pass_dimension_1(
          grid_, p, [](std::size_t) { return true; },
          [&](std::size_t a, const double* lines, std::size_t stride, int) {
            for (int c = first; c <= last; ++c) {
              double* b = targets[static_cast<std::size_t>(c - first)]->blocks.data() + block * a;
              const std::size_t at_c = n1 * static_cast<std::size_t>(c);
              for (std::size_t k2 = 0; k2 < n2; ++k2) {
                const double* line = lines + stride * k2 + at_c;
                for (std::size_t k1 = 0; k1 < n1; ++k1) {
                  // With nq = 3 and n1 = n2 = 6, quantity 1 at powers k1 = 2, k2 = 0, k3 = 1 lands
                  // at 1 + 3 * (2 + 6 * (0 + 6 * 1)) = 115.
                  b[q + nq * (k1 + n1 * (k2 + n2 * static_cast<std::size_t>(k3)))] = line[k1];
                }
              }
            }
          },
          {first, last});
    }
  }
}

}  // namespace quor

// Three-dimensional tensor-product splines kept as their node values.
//
// A spline of order (o1, o2, o3) on N1 x N2 x N3 nodes holds
// (o1 + 1)(o2 + 1)(o3 + 1) coefficients per node and quantity, 216 at order
// 5: on the grid of a finely resolved equilibrium far more than memory holds
// (W7-X at the default refinement: 2.9 GB per quantity). Here only the node
// values are kept, and coefficients are formed where they are needed with
// exactly the arithmetic of the full construction: dimension 3 first, then 2,
// then 1, every line through solve_spline_lines. What comes out is bit for
// bit what the constructed spline holds.
//
// Dimension 1 (the radius of the equilibrium splines) is solved last, so the
// coefficients of one of its cells depend on every node: forming them costs
// one construction pass whose result is not stored, only the cell asked for.
// The passes keep (o3 + 1) + (o2 + 1) values per node of one quantity at a
// time.
//
// Node values of nq quantities: y[i1 + N1 (i2 + N2 (i3 + N3 q))], the input
// layout of the batch splines. Coefficient blocks: quantity fastest, then the
// powers of dimensions 1, 2, 3, c[q + nq (k1 + n1 (k2 + n2 k3))], the layout of
// a batch spline's coefficients at one node.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "interpolate/batch_interpolate_3d.h"
#include "interpolate/spline_lines.h"
#include "utils/parallel.h"

namespace quor {

struct node_grid_3d {
  std::array<int, 3> num_points{};  // N1, N2, N3
  std::array<int, 3> order{};       // per dimension, 3..5
  std::array<bool, 3> periodic{};
  std::array<double, 3> h{};  // the steps the solvers are given

  std::size_t nodes() const {
    return static_cast<std::size_t>(num_points[0]) * static_cast<std::size_t>(num_points[1]) *
           static_cast<std::size_t>(num_points[2]);
  }
  std::size_t angular_nodes() const {
    return static_cast<std::size_t>(num_points[1]) * static_cast<std::size_t>(num_points[2]);
  }
  // Powers per node and quantity.
  std::size_t powers() const {
    return static_cast<std::size_t>(order[0] + 1) * static_cast<std::size_t>(order[1] + 1) *
           static_cast<std::size_t>(order[2] + 1);
  }
};

// Scratch of the passes over one quantity, and of each worker.
struct node_passes {
  struct worker_t {
    spline_line_workspace lines;
    std::vector<double> radial;  // solved lines of dimension 1, one chunk of angular nodes
  };
  std::vector<double> dim3;  // coefficients along dimension 3: [k3 + n3 node]
  std::vector<double> dim2;  // along dimension 2 for one power k3: [k2 + n2 node]
  std::vector<worker_t> workers;

  // Sizes everything for the grid and the number of workers (checked
  // allocations, in the caller's thread).
  void reserve(const node_grid_3d& g, int workers);
  void release();
};

// Angular nodes whose dimension-1 lines are solved in one go by a worker.
inline constexpr std::size_t node_pass_chunk = 16;

// Dimension 3 of one quantity's node values (N1 N2 N3 of them) into p.dim3.
void pass_dimension_3(const node_grid_3d& g, const double* values, node_passes& p);

// Dimension 2, power k3 of dimension 3, from p.dim3 into p.dim2.
void pass_dimension_2(const node_grid_3d& g, int k3, node_passes& p);

// Dimension 1, power k3: the lines (k2 = 0..o2) of every angular node a =
// i2 + N2 i3 with wanted(a), solved from p.dim2. For each such node,
// consume(a, lines, stride, worker) receives its o2 + 1 solved lines, line k2
// at lines + k2 stride, coefficient k1 of node i1 at [k1 + (o1 + 1) i1].
// Angular nodes are split over the workers of p; consume runs on the worker
// that solved the node and must write only what belongs to that node.
// With a window, only the coefficients of the nodes i1 in it are formed (and
// only those may be read).
template <class Wanted, class Consume>
void pass_dimension_1(const node_grid_3d& g, node_passes& p, Wanted&& wanted, Consume&& consume,
                      spline_line_window window = {}) {
  const std::size_t N1 = static_cast<std::size_t>(g.num_points[0]);
  const std::size_t n1 = static_cast<std::size_t>(g.order[0]) + 1;
  const std::size_t n2 = static_cast<std::size_t>(g.order[1]) + 1;
  const std::size_t line_size = n1 * N1;
  const std::size_t angular = g.angular_nodes();
  parallel_ranges(
      angular, static_cast<int>(p.workers.size()), [&](std::size_t begin, std::size_t end, int w) {
        node_passes::worker_t& worker = p.workers[static_cast<std::size_t>(w)];
        std::size_t chunk[node_pass_chunk];
        std::size_t a = begin;
        while (a < end) {
          std::size_t count = 0;
          for (; a < end && count < node_pass_chunk; ++a) {
            if (wanted(a)) chunk[count++] = a;
          }
          if (count == 0) continue;
          // Line l = k2 + n2 c of chunk entry c.
          solve_spline_line_views(
              g.order[0], g.periodic[0], g.num_points[0], g.h[0], n2 * count,
              [&](std::size_t l) {
                return spline_line_view{p.dim2.data() + l % n2 + n2 * N1 * chunk[l / n2],
                                        static_cast<std::ptrdiff_t>(n2),
                                        worker.radial.data() + line_size * l,
                                        static_cast<std::ptrdiff_t>(n1), 1};
              },
              worker.lines, spl_table_solver{}, window);
          for (std::size_t c = 0; c < count; ++c) {
            consume(chunk[c], worker.radial.data() + line_size * n2 * c, line_size, w);
          }
        }
      });
}

// The slice of a batch spline kept as node values (the grid's fields in
// `grid`, the node values in `values`) at x1 of dimension 1, formed directly
// from the construction passes without storing the cell: bit for bit
// make_batch_spline_slice's sums. Only the quantities listed are formed; the
// sums of the others stay zero and must not be evaluated.
void make_node_spline_slice(const BatchSplineData3D& grid, const std::vector<double>& values,
                            std::initializer_list<int> quantities, double x1, int workers,
                            batch_spline_slice& slice);

// make_node_spline_slice at several x1 at once: the construction passes run
// once and every slice takes its sums from them, bit for bit the slice each
// x1 would get alone; slices[j] is formed at x1[j]. The cost is nearly that
// of one slice, the memory that of all of them.
void make_node_spline_slices(const BatchSplineData3D& grid, const std::vector<double>& values,
                             std::span<const int> quantities, std::span<const double> x1,
                             int workers, std::span<batch_spline_slice* const> slices);

// The coefficients of the cells of dimension 1 that were asked for last, kept
// up to a number of cells; each is formed from the node values when it is
// missing. A cell holds the blocks of every angular node, block of (i2, i3)
// at [powers nq (i2 + N2 i3)].
class radial_cell_cache final : public batch_radial_cells {
 public:
  radial_cell_cache() = default;
  // A cache refers to its node values: copies would refer to another
  // record's values, so there are none; a moved-to cache takes the reference.
  radial_cell_cache(const radial_cell_cache&) = delete;
  radial_cell_cache& operator=(const radial_cell_cache&) = delete;
  radial_cell_cache(radial_cell_cache&&) = default;
  radial_cell_cache& operator=(radial_cell_cache&&) = default;

  // The grid and the node values (not copied: they must outlive the use of
  // the cache); at most max_cells cells are kept (at least one). Drops every
  // kept cell.
  void reset(const node_grid_3d& grid, const std::vector<double>* values, int nq,
             std::size_t max_cells);
  void clear();
  bool empty() const { return values_ == nullptr; }
  const node_grid_3d& grid() const { return grid_; }
  int quantities() const { return nq_; }
  std::size_t cell_size() const {
    return grid_.powers() * static_cast<std::size_t>(nq_) * grid_.angular_nodes();
  }

  // Threads that form a missing cell (at least one).
  void set_workers(int workers) { workers_ = workers < 1 ? 1 : workers; }

  // The blocks of cell i1 (0..N1 - 2). A missing cell is formed together
  // with its neighbours, as many as the cache keeps (forming a cell costs a
  // construction pass, a few more cells little extra). The pointer stays
  // valid until the next call.
  const double* cell(int i1) override;

 private:
  struct entry {
    int i1 = -1;
    std::uint64_t used = 0;
    std::vector<double> blocks;
  };
  // Forms cells first..last into the entries given (one per cell).
  void build(int first, int last, const std::vector<entry*>& targets);

  node_grid_3d grid_;
  const std::vector<double>* values_ = nullptr;
  int nq_ = 0;
  std::size_t max_cells_ = 1;
  int workers_ = 1;
  std::uint64_t clock_ = 0;
  std::vector<entry> entries_;
};

}  // namespace quor

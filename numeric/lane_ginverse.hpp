// Several small dense symmetric matrices of one order inverted side by side, one matrix per
// vector lane, each lane giving bit for bit what sym_ginverse gives for its matrix alone.
//
// The family matrices of a round differ from one grid point to the next only in p, and
// families of equal size go through the same steps: every lane runs the scalar routine's
// sequence of IEEE additions, subtractions, multiplications, divisions and square roots
// (nothing fused, nothing reordered), and a pivot that a lane rejects is handled in that lane
// alone by selecting the scalar routine's zeros. So ranks, determinants and inverses are those
// of sym_ginverse, whatever the lanes hold.
#pragma once

#include <cstdint>

#include "runtime/array.hpp"

namespace num {

// W matrices of order n, interleaved by lanes: element (r, c) of lane l (1 .. W) at
// data()[((c - 1) n + (r - 1)) W + (l - 1)], the matrices stored by columns. The storage is
// sized for the largest order asked for and kept, so that a round allocates nothing once the
// first one has run. work is the kernel's own space of the same size.
struct lane_matrices {
  std::int32_t n = 0;
  std::int32_t W = 0;  // lanes in use: 2, 4 or 8
  rt::vec1<double> store, work;  // 64-byte aligned windows of n n W doubles, see data()

  double* data() { return aligned(store); }
  double* work_data() { return aligned(work); }
  // Element (r, c) of lane l.
  double& operator()(std::int32_t r, std::int32_t c, std::int32_t l) {
    RT_CHECK_INDEX("lane_matrices row", r, n);
    RT_CHECK_INDEX("lane_matrices column", c, n);
    RT_CHECK_INDEX("lane_matrices lane", l, W);
    return data()[((static_cast<std::int64_t>(c) - 1) * n + (r - 1)) * W + (l - 1)];
  }

 private:
  static double* aligned(rt::vec1<double>& v) {
    const auto a = reinterpret_cast<std::uintptr_t>(v.data());
    return v.data() + ((64 - a % 64) % 64) / sizeof(double);
  }
};

// The widest lane count this processor runs the kernel at: 8 with 512-bit vectors, 4 with
// 256-bit ones, else 2.
std::int32_t widest_lanes();

// The lane counts a run of `count` matrices is split into, widest first, each 2, 4 or 8 and at
// most `widest`: as few lanes left over as the widths allow (11 at 8 lanes: 8 then 4).
// Returns the number of chunks, their widths in widths[0 ..].
std::int32_t lane_chunks(std::int32_t count, std::int32_t widest, std::int32_t widths[16]);

// Makes m hold W matrices of order n (storage grown when needed, never shrunk); their
// elements are not set.
void lane_matrices_shape(lane_matrices& m, std::int32_t n, std::int32_t W);

// Sets every element of every lane to 0.0.
void lane_clear(lane_matrices& m);

// Puts I + p x links into lane l of a cleared m: the diagonal 1.0, and p at (first[k],
// second[k]) and (second[k], first[k]) for k = 0 .. n_links - 1. The matrix I + p x L written
// element by element as (r == c) + p x L(r, c), L holding 1.0 at the linked pairs and 0.0
// elsewhere, holds the same numbers.
void lane_fill_links(lane_matrices& m, std::int32_t l, double p, std::int32_t n_links,
                     const std::int32_t* first, const std::int32_t* second);

// Inverts the W matrices of m in place as sym_ginverse does each of them (tolerance, both
// triangles of the result, generalised inverse on rejected pivots): rank(l) and, when
// determinant is not null, determinant(l) for each lane l = 1 .. W.
void sym_ginverse_lanes(lane_matrices& m, double tolerance, rt::vec1<std::int32_t>& rank,
                        rt::vec1<double>* determinant);

// Copies lane l's matrix into the n x n column-major matrix at out.
void lane_extract(lane_matrices& m, std::int32_t l, double* out);

// Adds u' R u of lane l's matrix R to sum[l - 1], for the first `count` lanes, as the
// upper-triangle form does it alone: for i = 1..n, sum + u(i) u(i) R(i,i), then for
// l = i+1..n, sum + u(l) (2 u(i)) R(i,l). u points at u(1). The matrices are W lanes of order n
// interleaved as in lane_matrices, at `lanes` (64-byte aligned or not).
void lane_add_upper_form(const double* lanes, std::int32_t n, std::int32_t W, const double* u,
                         std::int32_t count, double* sum);

// The same over the whole matrix: for i = 1..n and j = 1..n, sum + (u(i) u(j)) R(i,j).
void lane_add_full_form(const double* lanes, std::int32_t n, std::int32_t W, const double* u,
                        std::int32_t count, double* sum);

}  // namespace num

// Small symmetric matrices of one order inverted side by side, one per vector lane.
//
// Each lane runs the steps of sym_ginverse on its own matrix, with the same operations on the
// same operands in the same order: the factor column by column, each element lowered by the
// earlier columns in increasing order; the inverse of the factor; the product of its transpose
// with it, each element summed from 0.0 in increasing k. Only the order in which independent
// elements are formed differs (so that the processor overlaps them), and the inverse of the
// factor goes to a second array instead of over the factor, which the scalar routine must
// avoid by its order of work. A rejected pivot takes the scalar routine's zeros through a
// per-lane select; the other lanes go on as if it were not there. The kernels themselves, which
// work in small tiles of elements held in registers, are in lane_ginverse_kernel.inc.
#include "numeric/lane_ginverse.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace num {

namespace {

// Each width's kernels in their own namespace, compiled for the instructions of that width (the
// two compilers mark such a region each in its own way).
namespace lanes2 {
constexpr int W = 2;
typedef double vec __attribute__((vector_size(16), aligned(8)));
[[gnu::always_inline]] inline vec lane_sqrt(vec x) {
  return reinterpret_cast<vec>(_mm_sqrt_pd(reinterpret_cast<__m128d>(x)));
}
#include "numeric/lane_ginverse_kernel.inc"
}  // namespace lanes2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace lanes4 {
constexpr int W = 4;
typedef double vec __attribute__((vector_size(32), aligned(8)));
[[gnu::always_inline]] inline vec lane_sqrt(vec x) {
  return reinterpret_cast<vec>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(x)));
}
#include "numeric/lane_ginverse_kernel.inc"
}  // namespace lanes4
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
namespace lanes8 {
constexpr int W = 8;
typedef double vec __attribute__((vector_size(64), aligned(8)));
[[gnu::always_inline]] inline vec lane_sqrt(vec x) {
  const __m512d v = reinterpret_cast<__m512d>(x);  // masked form: every lane, no undefined source
  return reinterpret_cast<vec>(_mm512_mask_sqrt_pd(v, 0xFF, v));
}
#include "numeric/lane_ginverse_kernel.inc"
}  // namespace lanes8
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

std::int32_t find_widest() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 8;
  if (__builtin_cpu_supports("avx2")) return 4;
  return 2;
}

}  // namespace

std::int32_t widest_lanes() {
  static const std::int32_t w = find_widest();
  return w;
}

std::int32_t lane_chunks(std::int32_t count, std::int32_t widest, std::int32_t widths[16]) {
  std::int32_t k = 0;
  while (count > 0 && k < 16) {
    std::int32_t w = widest;
    // The narrowest width that still takes what is left, when that is less than the widest.
    while (w > 2 && w / 2 >= count) w /= 2;
    widths[k++] = w;
    count -= w;
  }
  return k;
}

void lane_matrices_shape(lane_matrices& m, std::int32_t n, std::int32_t W) {
  m.n = n;
  m.W = W;
  const std::int64_t size = static_cast<std::int64_t>(n) * n * W + 8;  // 8: room to align
  if (m.store.size() < size) {
    m.store.resize_for_overwrite(size);
    m.work.resize_for_overwrite(size);
  }
}

void lane_clear(lane_matrices& m) {
  double* A = m.data();
  const std::int64_t size = static_cast<std::int64_t>(m.n) * m.n * m.W;
  for (std::int64_t k = 0; k < size; ++k) A[k] = 0.0;
}

void lane_fill_links(lane_matrices& m, std::int32_t l, double p, std::int32_t n_links,
                     const std::int32_t* first, const std::int32_t* second) {
  for (std::int32_t i = 1; i <= m.n; ++i) m(i, i, l) = 1.0;
  for (std::int32_t k = 0; k < n_links; ++k) {
    m(first[k], second[k], l) = p;
    m(second[k], first[k], l) = p;
  }
}

void sym_ginverse_lanes(lane_matrices& m, double tolerance, rt::vec1<std::int32_t>& rank,
                        rt::vec1<double>* determinant) {
  const std::int32_t W = m.W;
  if (rank.size() < W) rank.resize(W);
  if (determinant && determinant->size() < W) determinant->resize(W);
  double* det = determinant ? determinant->data() : nullptr;
  if (m.n <= 0) {   // as sym_ginverse: rank n, determinant 1.0, nothing written
    for (std::int32_t l = 1; l <= W; ++l) {
      rank(l) = m.n;
      if (det) det[l - 1] = 1.0;
    }
    return;
  }
  switch (W) {
    case 8: lanes8::ginverse(m.data(), m.work_data(), m.n, tolerance, rank.data(), det); break;
    case 4: lanes4::ginverse(m.data(), m.work_data(), m.n, tolerance, rank.data(), det); break;
    default: lanes2::ginverse(m.data(), m.work_data(), m.n, tolerance, rank.data(), det); break;
  }
}

void lane_extract(lane_matrices& m, std::int32_t l, double* out) {
  const std::int32_t n = m.n;
  const rt::col_view o{out, n};
  for (std::int32_t c = 1; c <= n; ++c)
    for (std::int32_t r = 1; r <= n; ++r) o(r, c) = m(r, c, l);
}

void lane_add_upper_form(const double* lanes, std::int32_t n, std::int32_t W, const double* u,
                         std::int32_t count, double* sum) {
  double s[8] = {};
  for (std::int32_t l = 0; l < count; ++l) s[l] = sum[l];
  switch (W) {
    case 8: lanes8::upper_form(lanes, n, u, s); break;
    case 4: lanes4::upper_form(lanes, n, u, s); break;
    default: lanes2::upper_form(lanes, n, u, s); break;
  }
  for (std::int32_t l = 0; l < count; ++l) sum[l] = s[l];
}

void lane_add_full_form(const double* lanes, std::int32_t n, std::int32_t W, const double* u,
                        std::int32_t count, double* sum) {
  double s[8] = {};
  for (std::int32_t l = 0; l < count; ++l) s[l] = sum[l];
  switch (W) {
    case 8: lanes8::full_form(lanes, n, u, s); break;
    case 4: lanes4::full_form(lanes, n, u, s); break;
    default: lanes2::full_form(lanes, n, u, s); break;
  }
  for (std::int32_t l = 0; l < count; ++l) sum[l] = s[l];
}

}  // namespace num

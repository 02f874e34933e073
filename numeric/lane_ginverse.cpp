// Small symmetric matrices of one order inverted side by side, one per vector lane.
//
// Each lane runs the steps of sym_ginverse on its own matrix, with the same operations on the
// same operands in the same order: the factor column by column, each element lowered by the
// earlier columns in increasing order; the inverse of the factor; the product of its transpose
// with it, each element summed from 0.0 in increasing k. Only the order in which independent
// elements are formed differs (so that the processor overlaps them), and the inverse of the
// factor goes to a second array instead of over the factor, which the scalar routine must
// avoid by its order of work. A rejected pivot takes the scalar routine's zeros through a
// per-lane select; the other lanes go on as if it were not there.
#include "numeric/lane_ginverse.hpp"

#include <cmath>

namespace num {

namespace {

template <int W>
struct lanes {
  typedef double vec __attribute__((vector_size(W * 8), aligned(8)));
};

// Lane vector of element (r, c) of the interleaved matrices at base.
template <int W>
struct lane_ref {
  double* base;
  std::int64_t n;
  typename lanes<W>::vec& operator()(std::int32_t r, std::int32_t c) const {
    return *reinterpret_cast<typename lanes<W>::vec*>(base + ((c - 1) * n + (r - 1)) * W);
  }
};

// Rows r0 .. r0 + R - 1 of column j lowered by columns 1 .. j - 1 in increasing order:
// a(r, j) - a(j, k) x a(r, k).
template <int W, int R>
[[gnu::always_inline]] inline void lower_rows(const lane_ref<W>& a, std::int32_t j,
                                              std::int32_t r0) {
  using vec = typename lanes<W>::vec;
  vec acc[R];
  #pragma GCC unroll 8
  for (int t = 0; t < R; ++t) acc[t] = a(r0 + t, j);
  for (std::int32_t k = 1; k <= j - 1; ++k) {
    const vec m = a(j, k);
    #pragma GCC unroll 8
    for (int t = 0; t < R; ++t) acc[t] = acc[t] - m * a(r0 + t, k);
  }
  #pragma GCC unroll 8
  for (int t = 0; t < R; ++t) a(r0 + t, j) = acc[t];
}

// Elements (i, h0 .. h0 + R - 1) of the inverse factor b, all left of the diagonal: each is
// 0.0 lowered by b(k, h) x L(i, k) for k = h .. i - 1 in increasing order, then divided by
// L(i, i), or 0.0 when L(i, i) is 0.0; a column h whose L(h, h) is 0.0 is 0.0 throughout.
template <int W, int R>
[[gnu::always_inline]] inline void inverse_factor_row(const lane_ref<W>& L, const lane_ref<W>& b,
                                                      std::int32_t i, std::int32_t h0) {
  using vec = typename lanes<W>::vec;
  const vec zero = {};
  vec acc[R];
  #pragma GCC unroll 8
  for (int t = 0; t < R; ++t) acc[t] = zero;
  // k = h0 .. h0 + R - 2: element h0 + t starts at k = h0 + t.
  #pragma GCC unroll 8
  for (int kk = 0; kk < R - 1; ++kk) {
    const vec l = L(i, h0 + kk);
    #pragma GCC unroll 8
    for (int t = 0; t <= kk; ++t) acc[t] = acc[t] - b(h0 + kk, h0 + t) * l;
  }
  for (std::int32_t k = h0 + R - 1; k <= i - 1; ++k) {
    const vec l = L(i, k);
    #pragma GCC unroll 8
    for (int t = 0; t < R; ++t) acc[t] = acc[t] - b(k, h0 + t) * l;
  }
  const vec Lii = L(i, i);
  const auto zero_i = Lii == zero;
  const vec divisor = zero_i ? zero + 1.0 : Lii;
  #pragma GCC unroll 8
  for (int t = 0; t < R; ++t) {
    const vec q = acc[t] / divisor;
    const auto zero_h = L(h0 + t, h0 + t) == zero;
    b(i, h0 + t) = (zero_i | zero_h) ? zero : q;
  }
}

// Elements (r, c0 .. c0 + R - 1), c <= r, of the product: 0.0 plus b(k, c) x b(k, r) for
// k = r .. n in increasing order; written to both triangles of a.
template <int W, int R>
[[gnu::always_inline]] inline void product_row(const lane_ref<W>& a, const lane_ref<W>& b,
                                               std::int32_t n, std::int32_t r, std::int32_t c0) {
  using vec = typename lanes<W>::vec;
  vec acc[R];
  #pragma GCC unroll 8
  for (int t = 0; t < R; ++t) acc[t] = vec{};
  for (std::int32_t k = r; k <= n; ++k) {
    const vec br = b(k, r);
    #pragma GCC unroll 8
    for (int t = 0; t < R; ++t) acc[t] = acc[t] + b(k, c0 + t) * br;
  }
  #pragma GCC unroll 8
  for (int t = 0; t < R; ++t) {
    a(r, c0 + t) = acc[t];
    a(c0 + t, r) = acc[t];
  }
}

template <int W>
[[gnu::always_inline]] inline void ginverse_kernel(double* A, double* B, std::int32_t n,
                                                   double tolerance, std::int32_t* rank,
                                                   double* determinant) {
  using vec = typename lanes<W>::vec;
  const lane_ref<W> a{A, n}, b{B, n};
  const vec zero = {};
  const vec one = zero + 1.0;
  vec rejected = zero;  // per lane, counted in a real

  // The factor, column by column.
  for (std::int32_t j = 1; j <= n; ++j) {
    std::int32_t r = j;
    for (; r + 7 <= n; r += 8) lower_rows<W, 8>(a, j, r);
    if (r + 3 <= n) { lower_rows<W, 4>(a, j, r); r += 4; }
    if (r + 1 <= n) { lower_rows<W, 2>(a, j, r); r += 2; }
    if (r <= n) lower_rows<W, 1>(a, j, r);
    const vec pivot = a(j, j);
    // A pivot below the tolerance, or one that is not a finite number, is rejected.
    const auto accept = (pivot - pivot == zero) & (pivot >= tolerance);
    const vec radicand = accept ? pivot : one;
    vec root;
    for (int l = 0; l < W; ++l) root[l] = std::sqrt(radicand[l]);
    a(j, j) = accept ? root : zero;
    for (std::int32_t i = j + 1; i <= n; ++i) {
      const vec q = a(i, j) / root;
      a(i, j) = accept ? q : zero;
    }
    rejected = accept ? rejected : rejected + 1.0;
  }
  for (int l = 0; l < W; ++l) rank[l] = n - static_cast<std::int32_t>(rejected[l]);

  if (determinant) {
    vec det = one;
    for (std::int32_t j = 1; j <= n; ++j) det = det * (a(j, j) * a(j, j));
    for (int l = 0; l < W; ++l) determinant[l] = rank[l] == n ? det[l] : 0.0;
  }

  // The inverse of the factor into b, row by row; its diagonal is 1 / L(i, i).
  for (std::int32_t i = 1; i <= n; ++i) {
    std::int32_t h = 1;
    for (; h + 7 <= i - 1; h += 8) inverse_factor_row<W, 8>(a, b, i, h);
    if (h + 3 <= i - 1) { inverse_factor_row<W, 4>(a, b, i, h); h += 4; }
    if (h + 1 <= i - 1) { inverse_factor_row<W, 2>(a, b, i, h); h += 2; }
    if (h <= i - 1) inverse_factor_row<W, 1>(a, b, i, h);
    const vec Lii = a(i, i);
    const auto zero_i = Lii == zero;
    const vec q = one / (zero_i ? one : Lii);
    b(i, i) = zero_i ? zero : q;
  }

  // The product of the transposed inverse factor with the inverse factor, both triangles.
  for (std::int32_t r = 1; r <= n; ++r) {
    std::int32_t c = 1;
    for (; c + 7 <= r; c += 8) product_row<W, 8>(a, b, n, r, c);
    if (c + 3 <= r) { product_row<W, 4>(a, b, n, r, c); c += 4; }
    if (c + 1 <= r) { product_row<W, 2>(a, b, n, r, c); c += 2; }
    if (c <= r) product_row<W, 1>(a, b, n, r, c);
  }
}

// sum[l] + u(i) u(i) R(i,i), then + u(l) (2 u(i)) R(i,l) for l > i, i = 1..n.
template <int W>
[[gnu::always_inline]] inline void upper_form_kernel(const double* A, std::int32_t n, const double* u,
                                                     double* sum) {
  using vec = typename lanes<W>::vec;
  const lane_ref<W> a{const_cast<double*>(A), n};   // read only
  vec s = {};
  for (int l = 0; l < W; ++l) s[l] = sum[l];
  for (std::int32_t i = 1; i <= n; ++i) {
    const double ui = u[i - 1];
    s = s + (ui * ui) * a(i, i);
    const double twice = 2.0 * ui;
    for (std::int32_t l = i + 1; l <= n; ++l) s = s + (u[l - 1] * twice) * a(i, l);
  }
  for (int l = 0; l < W; ++l) sum[l] = s[l];
}

// sum[l] + (u(i) u(j)) R(i,j), i = 1..n outer, j = 1..n inner.
template <int W>
[[gnu::always_inline]] inline void full_form_kernel(const double* A, std::int32_t n, const double* u,
                                                    double* sum) {
  using vec = typename lanes<W>::vec;
  const lane_ref<W> a{const_cast<double*>(A), n};   // read only
  vec s = {};
  for (int l = 0; l < W; ++l) s[l] = sum[l];
  for (std::int32_t i = 1; i <= n; ++i) {
    const double ui = u[i - 1];
    for (std::int32_t j = 1; j <= n; ++j) s = s + (ui * u[j - 1]) * a(i, j);
  }
  for (int l = 0; l < W; ++l) sum[l] = s[l];
}

void ginverse_2(double* A, double* B, std::int32_t n, double t, std::int32_t* rank, double* det) {
  ginverse_kernel<2>(A, B, n, t, rank, det);
}
__attribute__((target("avx2"))) void ginverse_4(double* A, double* B, std::int32_t n, double t,
                                                std::int32_t* rank, double* det) {
  ginverse_kernel<4>(A, B, n, t, rank, det);
}
__attribute__((target("avx512f"))) void ginverse_8(double* A, double* B, std::int32_t n,
                                                   double t, std::int32_t* rank, double* det) {
  ginverse_kernel<8>(A, B, n, t, rank, det);
}

void upper_form_2(const double* A, std::int32_t n, const double* u, double* sum) {
  upper_form_kernel<2>(A, n, u, sum);
}
__attribute__((target("avx2"))) void upper_form_4(const double* A, std::int32_t n, const double* u,
                                                  double* sum) {
  upper_form_kernel<4>(A, n, u, sum);
}
__attribute__((target("avx512f"))) void upper_form_8(const double* A, std::int32_t n, const double* u,
                                                     double* sum) {
  upper_form_kernel<8>(A, n, u, sum);
}

void full_form_2(const double* A, std::int32_t n, const double* u, double* sum) {
  full_form_kernel<2>(A, n, u, sum);
}
__attribute__((target("avx2"))) void full_form_4(const double* A, std::int32_t n, const double* u,
                                                 double* sum) {
  full_form_kernel<4>(A, n, u, sum);
}
__attribute__((target("avx512f"))) void full_form_8(const double* A, std::int32_t n, const double* u,
                                                    double* sum) {
  full_form_kernel<8>(A, n, u, sum);
}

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
    case 8: ginverse_8(m.data(), m.work_data(), m.n, tolerance, rank.data(), det); break;
    case 4: ginverse_4(m.data(), m.work_data(), m.n, tolerance, rank.data(), det); break;
    default: ginverse_2(m.data(), m.work_data(), m.n, tolerance, rank.data(), det); break;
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
    case 8: upper_form_8(lanes, n, u, s); break;
    case 4: upper_form_4(lanes, n, u, s); break;
    default: upper_form_2(lanes, n, u, s); break;
  }
  for (std::int32_t l = 0; l < count; ++l) sum[l] = s[l];
}

void lane_add_full_form(const double* lanes, std::int32_t n, std::int32_t W, const double* u,
                        std::int32_t count, double* sum) {
  double s[8] = {};
  for (std::int32_t l = 0; l < count; ++l) s[l] = sum[l];
  switch (W) {
    case 8: full_form_8(lanes, n, u, s); break;
    case 4: full_form_4(lanes, n, u, s); break;
    default: full_form_2(lanes, n, u, s); break;
  }
  for (std::int32_t l = 0; l < count; ++l) sum[l] = s[l];
}

}  // namespace num

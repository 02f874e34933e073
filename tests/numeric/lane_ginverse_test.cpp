// Matrices inverted side by side, one per lane, against the scalar generalised inverse of each
// matrix alone: ranks, determinants and every element of the result, bit for bit, at every
// lane width the processor runs; lanes with rejected pivots, not-a-number and infinite pivots
// next to lanes without; and the lane quadratic forms against the plain loops.
#include "numeric/lane_ginverse.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "numeric/sym_ginverse.hpp"

namespace {

constexpr double tol = 1.0E-12;

std::vector<std::int32_t> widths_here() {
  std::vector<std::int32_t> w = {2};
  if (num::widest_lanes() >= 4) w.push_back(4);
  if (num::widest_lanes() >= 8) w.push_back(8);
  return w;
}

// A family-like link structure: each record after the first is linked to an earlier one with
// probability 0.7 (a tree, as a dam's line), records in birth order.
void tree_links(std::int32_t n, std::mt19937_64& g, std::vector<std::int32_t>& first,
                std::vector<std::int32_t>& second) {
  first.clear();
  second.clear();
  for (std::int32_t b = 2; b <= n; ++b) {
    if (std::uniform_real_distribution<double>(0, 1)(g) > 0.7) continue;
    first.push_back(1 + static_cast<std::int32_t>(g() % static_cast<std::uint64_t>(b - 1)));
    second.push_back(b);
  }
}

// Checks every lane of m (already inverted, ranks and determinants given) against the scalar
// routine on the lane's input (inputs[l - 1], n x n by columns).
void expect_lanes_match(num::lane_matrices& m, const std::vector<std::vector<double>>& inputs,
                        const rt::vec1<std::int32_t>& rank, const rt::vec1<double>& det,
                        const char* what) {
  const std::int32_t n = m.n;
  std::vector<double> out(static_cast<std::size_t>(n) * n);
  for (std::int32_t l = 1; l <= m.W; ++l) {
    std::vector<double> A = inputs[static_cast<std::size_t>(l - 1)];
    std::int32_t r = -1;
    double d = -1.0;
    num::sym_ginverse(A.data(), n, n, tol, r, d);
    ASSERT_EQ(rank(l), r) << what << " lane " << l << " n " << n;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(det(l)), std::bit_cast<std::uint64_t>(d))
        << what << " lane " << l << " n " << n;
    num::lane_extract(m, l, out.data());
    for (std::size_t k = 0; k < out.size(); ++k)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(out[k]), std::bit_cast<std::uint64_t>(A[k]))
          << what << " lane " << l << " n " << n << " element " << k;
  }
}

// A random symmetric positive definite matrix of order n, n x n by columns: B B' + 0.5 I, with
// entries of both signs.
std::vector<double> random_spd(std::int32_t n, std::mt19937_64& g) {
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> B(static_cast<std::size_t>(n) * n), A(B.size());
  for (double& x : B) x = z(g);
  for (std::int32_t c = 0; c < n; ++c)
    for (std::int32_t r = 0; r < n; ++r) {
      double s = r == c ? 0.5 : 0.0;
      for (std::int32_t k = 0; k < n; ++k) s += B[r + k * n] * B[c + k * n];
      A[r + c * n] = s;
    }
  return A;
}

// I + p x links of a family-like tree of n records, n x n by columns.
std::vector<double> family_matrix(std::int32_t n, double p, std::mt19937_64& g) {
  std::vector<std::int32_t> first, second;
  tree_links(n, g, first, second);
  std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0);
  for (std::int32_t i = 0; i < n; ++i) A[i + i * n] = 1.0;
  for (std::size_t k = 0; k < first.size(); ++k) {
    A[(first[k] - 1) + (second[k] - 1) * n] = p;
    A[(second[k] - 1) + (first[k] - 1) * n] = p;
  }
  return A;
}

// Inverts inputs (one per lane, n x n by columns) side by side at width W and checks every lane
// against the scalar routine. The strict upper triangle of every input is overwritten with a
// not-a-number first (neither routine may read it), and the kernel's work space is filled with
// not-a-numbers before the call (nothing may be read from it before it is written). Returns the
// ranks.
std::vector<std::int32_t> invert_and_compare(std::int32_t W, std::int32_t n,
                                             std::vector<std::vector<double>> inputs,
                                             const char* what) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  num::lane_matrices m;
  num::lane_matrices_shape(m, n, W);
  for (std::int32_t l = 1; l <= W; ++l) {
    std::vector<double>& A = inputs[static_cast<std::size_t>(l - 1)];
    for (std::int32_t c = 1; c <= n; ++c)
      for (std::int32_t r = 1; r < c; ++r) A[(r - 1) + (c - 1) * n] = nan;
    for (std::int32_t c = 1; c <= n; ++c)
      for (std::int32_t r = 1; r <= n; ++r) m(r, c, l) = A[(r - 1) + (c - 1) * n];
  }
  double* work = m.work_data();
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(n) * n * W; ++k) work[k] = nan;
  rt::vec1<std::int32_t> rank;
  rt::vec1<double> det;
  num::sym_ginverse_lanes(m, tol, rank, &det);
  expect_lanes_match(m, inputs, rank, det, what);
  std::vector<std::int32_t> ranks;
  for (std::int32_t l = 1; l <= W; ++l) ranks.push_back(rank(l));
  return ranks;
}

TEST(LaneGinverse, EveryOrderUpToTwentyAtEveryWidth) {
  // Every order through several tiles and every shape of the narrower tiles at the end.
  std::mt19937_64 g(11);
  for (const std::int32_t W : widths_here()) {
    for (std::int32_t n = 1; n <= 20; ++n) {
      std::vector<std::vector<double>> spd, family;
      for (std::int32_t l = 0; l < W; ++l) {
        spd.push_back(random_spd(n, g));
        family.push_back(family_matrix(n, -0.4 + 0.1 * l, g));
      }
      invert_and_compare(W, n, spd, "spd");
      if (HasFatalFailure()) return;
      invert_and_compare(W, n, family, "family");
      if (HasFatalFailure()) return;
    }
  }
}

TEST(LaneGinverse, OrdersAroundTheTileSizesMatchTheScalarRoutine) {
  std::mt19937_64 g(12);
  for (const std::int32_t W : widths_here()) {
    for (const std::int32_t n : {21, 24, 25, 26, 29, 30, 31, 34, 35, 36, 44, 45, 46, 55, 60, 61}) {
      std::vector<std::vector<double>> spd;
      for (std::int32_t l = 0; l < W; ++l) spd.push_back(random_spd(n, g));
      invert_and_compare(W, n, spd, "spd");
      if (HasFatalFailure()) return;
    }
  }
}

TEST(LaneGinverse, RejectedPivotsAtEveryPositionStayInTheirLane) {
  // Each lane holds a positive definite matrix with one kind of trouble at position p (or
  // none), the kinds rotated through the lanes; p runs over every position, so the rejected
  // pivots fall at the first, inner and last columns and rows of the tiles, of the diagonal
  // blocks and of the narrower tiles at the end.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::mt19937_64 g(13);
  enum kind { none, negative, copied_row, nan_diagonal, inf_below, tiny, at_tolerance, two };
  const std::vector<kind> kinds = {none, negative, copied_row, nan_diagonal,
                                   inf_below, tiny, at_tolerance, two};
  for (const std::int32_t W : widths_here()) {
    for (const std::int32_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 23}) {
      for (std::int32_t p = 1; p <= n; ++p) {
        for (std::size_t shift = 0; shift < kinds.size(); shift += 3) {
          std::vector<std::vector<double>> inputs;
          std::vector<kind> lane_kind;
          for (std::int32_t l = 0; l < W; ++l) {
            const kind k = kinds[(shift + static_cast<std::size_t>(l)) % kinds.size()];
            std::vector<double> A = random_spd(n, g);
            const auto at = [&](std::int32_t r, std::int32_t c) -> double& {
              return A[static_cast<std::size_t>((r - 1) + (c - 1) * n)];
            };
            const auto isolate = [&](double d) {  // row and column p zero, d on the diagonal
              for (std::int32_t i = 1; i <= n; ++i) at(i, p) = at(p, i) = 0.0;
              at(p, p) = d;
            };
            switch (k) {
              case none: break;
              case negative: at(p, p) = -2.0; break;
              case copied_row:  // row and column p a copy of the first: a zero pivot, rounded
                if (p > 1) {
                  for (std::int32_t i = 1; i <= n; ++i) at(i, p) = at(p, i) = at(i, 1);
                  at(p, p) = at(1, 1);
                }
                break;
              case nan_diagonal: at(p, p) = nan; break;
              case inf_below: at(n, p) = at(p, n) = inf; break;
              case tiny: isolate(1.0E-13); break;
              case at_tolerance: isolate(1.0E-12); break;
              case two:  // p and the position after it both rejected
                at(p, p) = -1.0;
                if (p < n) at(p + 1, p + 1) = -3.0;
                break;
            }
            inputs.push_back(A);
            lane_kind.push_back(k);
          }
          const std::vector<std::int32_t> ranks = invert_and_compare(W, n, inputs, "rejected");
          if (HasFatalFailure()) return;
          for (std::int32_t l = 0; l < W; ++l) {
            const kind k = lane_kind[static_cast<std::size_t>(l)];
            if (k == negative || k == nan_diagonal || k == tiny || k == two) {
              EXPECT_LT(ranks[static_cast<std::size_t>(l)], n) << "n " << n << " p " << p;
            }
            if (k == none || k == at_tolerance) {
              EXPECT_EQ(ranks[static_cast<std::size_t>(l)], n) << "n " << n << " p " << p;
            }
          }
        }
      }
    }
  }
}

TEST(LaneGinverse, RandomMatricesMatchTheScalarRoutine) {
  std::mt19937_64 g(20261212);
  for (const std::int32_t W : widths_here())
    for (const std::int32_t n : {1, 2, 3, 5, 7, 8, 9, 16, 17, 23, 40, 51}) {
      std::vector<std::vector<double>> inputs;
      for (std::int32_t l = 1; l <= W; ++l) inputs.push_back(random_spd(n, g));
      invert_and_compare(W, n, inputs, "random");
    }
}

TEST(LaneGinverse, FamilyMatricesOnAGridMatchTheScalarRoutine) {
  // I + p x links at grid points on both sides of the range where the matrices stay positive
  // definite, p = 0 exactly among them: some lanes lose rank, the others must not notice.
  std::mt19937_64 g(7);
  std::vector<std::int32_t> first, second;
  for (const std::int32_t W : widths_here()) {
    for (const std::int32_t n : {2, 4, 6, 12, 25, 38, 51}) {
      tree_links(n, g, first, second);
      num::lane_matrices m;
      num::lane_matrices_shape(m, n, W);
      for (const double start : {-0.9, -0.35, 0.0, 0.3}) {
        std::vector<double> p(static_cast<std::size_t>(W));
        for (std::int32_t l = 0; l < W; ++l) p[static_cast<std::size_t>(l)] = start + 0.09 * l;
        p[0] = 0.0;
        num::lane_clear(m);
        for (std::int32_t l = 1; l <= W; ++l)
          num::lane_fill_links(m, l, p[static_cast<std::size_t>(l - 1)],
                               static_cast<std::int32_t>(first.size()), first.data(),
                               second.data());
        std::vector<std::vector<double>> inputs(static_cast<std::size_t>(W));
        for (std::int32_t l = 1; l <= W; ++l) {
          std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0);
          for (std::int32_t i = 0; i < n; ++i) A[i + i * n] = 1.0;
          for (std::size_t k = 0; k < first.size(); ++k) {
            A[(first[k] - 1) + (second[k] - 1) * n] = p[static_cast<std::size_t>(l - 1)];
            A[(second[k] - 1) + (first[k] - 1) * n] = p[static_cast<std::size_t>(l - 1)];
          }
          // The fill gives the matrix element by element as (r == c) + p x L(r, c) would.
          for (std::int32_t c = 1; c <= n; ++c)
            for (std::int32_t r = 1; r <= n; ++r)
              ASSERT_EQ(std::bit_cast<std::uint64_t>(m(r, c, l)),
                        std::bit_cast<std::uint64_t>(A[(r - 1) + (c - 1) * n]));
          inputs[static_cast<std::size_t>(l - 1)] = A;
        }
        rt::vec1<std::int32_t> rank;
        rt::vec1<double> det;
        num::sym_ginverse_lanes(m, tol, rank, &det);
        expect_lanes_match(m, inputs, rank, det, "family");
      }
    }
  }
}

TEST(LaneGinverse, RejectedPivotsStayInTheirLane) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const std::int32_t W : widths_here()) {
    const std::int32_t n = 4;
    // Lane kinds: positive definite; second pivot negative; a zero pivot (singular); a NaN on
    // the diagonal; an infinite element; the tolerance itself as a 1 x 1 block; below it.
    const std::vector<std::vector<double>> kinds = {
        {4, 2, 0, 1, 2, 3, 1, 0, 0, 1, 5, 2, 1, 0, 2, 6},
        {1, 2, 0, 0, 2, 1, 0, 0, 0, 0, 3, 1, 0, 0, 1, 3},
        {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2},
        {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        {2, inf, 0, 0, inf, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2},
        {1.0E-12, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        {1.0E-13, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        {-0.0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    for (std::size_t shift = 0; shift < kinds.size(); ++shift) {
      std::vector<std::vector<double>> inputs;
      for (std::int32_t l = 1; l <= W; ++l)
        inputs.push_back(kinds[(shift + static_cast<std::size_t>(l)) % kinds.size()]);
      invert_and_compare(W, n, inputs, "rejected");
    }
  }
}

TEST(LaneGinverse, LaneFormsMatchThePlainLoops) {
  std::mt19937_64 g(3);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<std::int32_t> first, second;
  for (const std::int32_t W : widths_here()) {
    const std::int32_t n = 19;
    tree_links(n, g, first, second);
    num::lane_matrices m;
    num::lane_matrices_shape(m, n, W);
    std::vector<double> p(static_cast<std::size_t>(W));
    for (std::int32_t l = 0; l < W; ++l) p[static_cast<std::size_t>(l)] = -0.2 + 0.05 * l;
    num::lane_clear(m);
    for (std::int32_t l = 1; l <= W; ++l)
      num::lane_fill_links(m, l, p[static_cast<std::size_t>(l - 1)],
                           static_cast<std::int32_t>(first.size()), first.data(), second.data());
    rt::vec1<std::int32_t> rank;
    num::sym_ginverse_lanes(m, tol, rank, nullptr);
    std::vector<double> u(static_cast<std::size_t>(n));
    for (double& x : u) x = z(g);
    std::vector<double> upper(static_cast<std::size_t>(W)), full(upper.size());
    for (std::int32_t l = 0; l < W; ++l) upper[static_cast<std::size_t>(l)] = full[static_cast<std::size_t>(l)] = 1.5 * l;
    const std::vector<double> start = upper;
    const std::int32_t count = W - 1;   // the last lane's sum is not asked for
    num::lane_add_upper_form(m.data(), n, W, u.data(), count, upper.data());
    num::lane_add_full_form(m.data(), n, W, u.data(), count, full.data());
    std::vector<double> R(static_cast<std::size_t>(n) * n);
    for (std::int32_t l = 1; l <= W; ++l) {
      num::lane_extract(m, l, R.data());
      const auto at = [&](std::int32_t r, std::int32_t c) { return R[(r - 1) + (c - 1) * n]; };
      double su = start[static_cast<std::size_t>(l - 1)], sf = su;
      for (std::int32_t i = 1; i <= n; ++i) {
        su = su + u[i - 1] * u[i - 1] * at(i, i);
        for (std::int32_t k = i + 1; k <= n; ++k) su = su + u[k - 1] * (2.0 * u[i - 1]) * at(i, k);
        for (std::int32_t j = 1; j <= n; ++j) sf = sf + u[i - 1] * u[j - 1] * at(i, j);
      }
      if (l > count) {
        su = sf = start[static_cast<std::size_t>(l - 1)];   // left as it was
      }
      EXPECT_EQ(std::bit_cast<std::uint64_t>(upper[static_cast<std::size_t>(l - 1)]), std::bit_cast<std::uint64_t>(su)) << W << " " << l;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(full[static_cast<std::size_t>(l - 1)]), std::bit_cast<std::uint64_t>(sf)) << W << " " << l;
    }
  }
}

TEST(LaneGinverse, ChunksLeaveFewLanesOver) {
  std::int32_t w[16];
  ASSERT_EQ(num::lane_chunks(11, 8, w), 2);
  EXPECT_EQ(w[0], 8);
  EXPECT_EQ(w[1], 4);
  ASSERT_EQ(num::lane_chunks(9, 8, w), 2);
  EXPECT_EQ(w[1], 2);
  ASSERT_EQ(num::lane_chunks(3, 8, w), 1);
  EXPECT_EQ(w[0], 4);
  ASSERT_EQ(num::lane_chunks(1, 4, w), 1);
  EXPECT_EQ(w[0], 2);
  ASSERT_EQ(num::lane_chunks(21, 4, w), 6);
  EXPECT_EQ(w[5], 2);
  EXPECT_EQ(num::lane_chunks(0, 8, w), 0);
}

}  // namespace

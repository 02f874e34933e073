// Family matrices I + p x links in lanes against the plain routine family by family: a batch
// of families of several sizes at one p (lanes left over, families that lose rank), a family's
// terms of a grid pass (both forms, log-determinants and their sums) and its inverses kept for
// every grid point.
#include "numeric/family_lanes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "numeric/sym_ginverse.hpp"

namespace {

struct family {
  std::int32_t n = 0;
  std::vector<std::int32_t> first, second;
  num::family_links links() const {
    num::family_links L;
    L.n = n;
    L.n_links = static_cast<std::int32_t>(first.size());
    L.first = first.data();
    L.second = second.data();
    return L;
  }
  // I + p x links by the plain loops, n x n by columns.
  std::vector<double> matrix(double p) const {
    std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0);
    for (std::int32_t i = 0; i < n; ++i) A[static_cast<std::size_t>(i + i * n)] = 1.0;
    for (std::size_t k = 0; k < first.size(); ++k) {
      A[static_cast<std::size_t>((first[k] - 1) + (second[k] - 1) * n)] = p;
      A[static_cast<std::size_t>((second[k] - 1) + (first[k] - 1) * n)] = p;
    }
    return A;
  }
};

// A dam's line: each record after the first the offspring of an earlier one, or of none.
family make_family(std::int32_t n, std::mt19937_64& g) {
  family f;
  f.n = n;
  for (std::int32_t b = 2; b <= n; ++b)
    if (g() % 4 != 0) {
      f.first.push_back(1 + static_cast<std::int32_t>(g() % static_cast<std::uint64_t>(b - 1)));
      f.second.push_back(b);
    }
  return f;
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(FamilyLanes, BatchOfFamiliesAtOnePointMatchesThePlainRoutine) {
  std::mt19937_64 g(11);
  // Sizes grouped as the rounds group them; runs of one size that fill no whole chunk, and a
  // star of 12 offspring that is not positive definite at p = 0.45.
  const std::vector<std::int32_t> sizes = {1, 1, 2, 3, 3, 3, 3, 3, 3, 3, 5, 8, 8, 13, 13, 13, 30};
  std::vector<family> fams;
  for (const std::int32_t n : sizes) fams.push_back(make_family(n, g));
  family star;
  star.n = 13;
  for (std::int32_t b = 2; b <= 13; ++b) {
    star.first.push_back(1);
    star.second.push_back(b);
  }
  fams.insert(fams.begin() + 14, star);
  for (const double p : {-0.2, 0.0, 0.45}) {
    std::vector<std::vector<double>> out(fams.size());
    std::vector<num::family_job> jobs(fams.size());
    for (std::size_t k = 0; k < fams.size(); ++k) {
      out[k].assign(static_cast<std::size_t>(fams[k].n) * fams[k].n, -7.0);
      jobs[k].links = fams[k].links();
      jobs[k].out = out[k].data();
    }
    num::family_lanes w;
    num::invert_family_jobs(w, jobs.data(), static_cast<std::int64_t>(jobs.size()), p);
    bool lost_rank = false;
    for (std::size_t k = 0; k < fams.size(); ++k) {
      std::vector<double> A = fams[k].matrix(p);
      std::int32_t rank = -1;
      num::sym_ginverse(A.data(), fams[k].n, fams[k].n, 1.0E-12, rank);
      ASSERT_EQ(jobs[k].rank, rank) << "family " << k << " p " << p;
      lost_rank = lost_rank || rank < fams[k].n;
      for (std::size_t e = 0; e < A.size(); ++e)
        ASSERT_EQ(bits(out[k][e]), bits(A[e])) << "family " << k << " p " << p << " element " << e;
    }
    EXPECT_EQ(lost_rank, p == 0.45);
  }
}

TEST(FamilyLanes, GridPassTermsMatchThePlainPointByPointSums) {
  std::mt19937_64 g(12);
  std::normal_distribution<double> z(0.0, 1.0);
  for (const std::int32_t points : {1, 3, 9, 11, 13})
    for (const std::int32_t n : {1, 4, 17})
      for (const num::family_form form : {num::family_form::upper, num::family_form::full}) {
        const family f = make_family(n, g);
        rt::vec1<double> grid(points);
        for (std::int32_t k = 1; k <= points; ++k) grid(k) = -0.3 + 0.05 * (k - 1);
        std::vector<double> u(static_cast<std::size_t>(n));
        for (double& x : u) x = z(g);
        rt::vec1<double> ll(points), fld(points), lds(points);
        for (std::int32_t k = 1; k <= points; ++k) {
          ll(k) = 0.5 * k;
          lds(k) = -0.25 * k;
        }
        rt::vec1<double> ll0 = ll, lds0 = lds;
        num::family_lanes w;
        num::add_family_grid_terms(w, 1, f.links(), grid, points, u.data(), form, ll, fld, lds);
        // The inverses kept for every point are the plain ones too.
        rt::vec1<double> blocks(num::grid_blocks_size(w, n, points));
        std::vector<double> log_det(static_cast<std::size_t>(points));
        EXPECT_EQ(num::invert_family_on_grid(w, f.links(), grid, points, blocks.data(), log_det.data()), 0);
        rt::vec1<double> ll_blocks = ll0;
        num::add_grid_forms(w, blocks.data(), n, points, u.data(), form, ll_blocks);
        for (std::int32_t k = 1; k <= points; ++k) {
          std::vector<double> A = f.matrix(grid(k));
          std::int32_t rank = -1;
          double det = 0.0;
          num::sym_ginverse(A.data(), n, n, 1.0E-12, rank, det);
          ASSERT_EQ(rank, n);
          const auto R = [&](std::int32_t r, std::int32_t c) {
            return A[static_cast<std::size_t>((r - 1) + (c - 1) * n)];
          };
          double s = ll0(k);
          for (std::int32_t i = 1; i <= n; ++i) {
            if (form == num::family_form::upper) {
              s = s + u[i - 1] * u[i - 1] * R(i, i);
              for (std::int32_t l = i + 1; l <= n; ++l) s = s + u[l - 1] * (2.0 * u[i - 1]) * R(i, l);
            } else {
              for (std::int32_t j = 1; j <= n; ++j) s = s + u[i - 1] * u[j - 1] * R(i, j);
            }
          }
          EXPECT_EQ(bits(ll(k)), bits(s)) << points << " " << n << " " << k;
          EXPECT_EQ(bits(ll_blocks(k)), bits(s)) << points << " " << n << " " << k;
          EXPECT_EQ(bits(fld(k)), bits(std::log(det)));
          EXPECT_EQ(bits(log_det[static_cast<std::size_t>(k - 1)]), bits(std::log(det)));
          EXPECT_EQ(bits(lds(k)), bits(lds0(k) + std::log(det)));
        }
      }
}

}  // namespace

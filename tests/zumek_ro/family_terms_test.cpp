// The right-hand side terms of a family block, taken record by record with the effects' sums
// side by side, against the plain loop (effect outer, record inner) written here: the same
// bits in every element, with absent effects, records of one family sharing an equation, more
// effects than are summed side by side, and the rest group.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "zumek_ro/family_terms.hpp"
#include "zumek_ro/run_state.hpp"

namespace {

// A block of n records and ne effects. Effect i owns equations 10 i + 1 .. 10 i + 3, or, with
// meeting, effects share equations 1 .. 4, so that the order of the effects' terms shows.
ro::family_block make_block(std::int32_t n, std::int32_t ne, bool rest, bool meeting,
                            std::mt19937_64& g) {
  std::normal_distribution<double> z(0.0, 3.0);
  ro::family_block b;
  b.n_records = n;
  b.is_rest_group = rest ? 1 : 0;
  b.equation.assign(ne, n, 0);
  b.coefficient.assign(ne, n, 0.0);
  b.observation.assign(n, 0.0);
  for (std::int32_t l = 1; l <= n; ++l) {
    b.observation(l) = z(g);
    for (std::int32_t i = 1; i <= ne; ++i) {
      // Records share equations often; one in five is absent.
      if (g() % 5 == 0) continue;
      b.equation(i, l) = meeting ? 1 + static_cast<std::int32_t>(g() % 4)
                                 : 10 * i + 1 + static_cast<std::int32_t>(g() % 3);
      b.coefficient(i, l) = i % 3 == 0 ? z(g) : (g() % 2 ? 1.0 : -1.0);
    }
  }
  if (rest) {
    b.rest_rinv_diag.assign(n, 0.0);
    for (std::int32_t l = 1; l <= n; ++l) b.rest_rinv_diag(l) = 1.0 + 0.1 * z(g);
  } else {
    b.RINV.assign(n, n, 0.0);
    for (std::int32_t c = 1; c <= n; ++c)
      for (std::int32_t r = c; r <= n; ++r) b.RINV(r, c) = b.RINV(c, r) = r == c ? 2.0 : 0.1 * z(g);
  }
  return b;
}

// The terms in their plain order: effect by effect, record by record.
std::vector<double> plain_rhs(const ro::family_block& b, std::int32_t ne, std::vector<double> rhs) {
  for (std::int32_t i = 1; i <= ne; ++i)
    for (std::int32_t l = 1; l <= b.n_records; ++l) {
      const std::int32_t a = b.equation(i, l);
      if (a == 0) continue;
      const double cil = b.coefficient(i, l);
      double& r = rhs[static_cast<std::size_t>(a)];
      if (b.is_rest_group) {
        r = r + (b.observation(l) * cil) * b.rest_rinv_diag(l);
      } else {
        for (std::int32_t m = 1; m <= b.n_records; ++m)
          r = r + (b.observation(m) * cil) * b.RINV(l, m);
      }
    }
  return rhs;
}

TEST(RoFamilyTerms, RightHandSidesRecordByRecordHaveTheBitsOfThePlainLoop) {
  std::mt19937_64 g(99);
  for (const std::int32_t ne : {1, 5, 8, 9, 17})
    for (const std::int32_t n : {1, 2, 7, 23})
      for (const bool rest : {false, true})
        for (const bool meeting : {false, true}) {
        const ro::family_block b = make_block(n, ne, rest, meeting, g);
        std::vector<double> start(static_cast<std::size_t>(10 * ne + 4), 0.0);
        for (double& x : start) x = 0.5 * static_cast<double>(g() % 7);
        const std::vector<double> expected = plain_rhs(b, ne, start);
        std::vector<double> got = start;
        ro::add_rhs_terms(b, ne, [&](std::int32_t a) -> double& { return got[static_cast<std::size_t>(a)]; });
        for (std::size_t a = 0; a < got.size(); ++a)
          ASSERT_EQ(std::bit_cast<std::uint64_t>(got[a]), std::bit_cast<std::uint64_t>(expected[a]))
              << "effects " << ne << " records " << n << (rest ? " rest" : "")
              << (meeting ? " meeting" : "") << " equation " << a;
        }
}

}  // namespace

// The family matrices I + p x links of the sampling rounds, inverted side by side in vector
// lanes (lane_ginverse.hpp): one family at every point of a grid pass, or many families of one
// size at one p. Each lane gives, bit for bit, what sym_ginverse gives for that matrix alone,
// so the callers see the numbers of the plain loops; they keep their own order of sums.
#pragma once

#include <cstdint>
#include <vector>

#include "numeric/lane_ginverse.hpp"
#include "runtime/array.hpp"

namespace num {

// Work space of the lane inversions, grown to the largest family met and then reused.
struct family_lanes {
  lane_matrices m;
  rt::vec1<std::int32_t> rank;  // per lane
  rt::vec1<double> det;         // per lane
  std::int32_t lanes = 0;       // lanes used per chunk; 0 until the first use
};

// A family's links: n records, and n_links pairs (first[k], second[k]), k = 0 .. n_links - 1,
// first[k] < second[k], each marking the two symmetric elements that hold p.
struct family_links {
  std::int32_t n = 0;
  std::int32_t n_links = 0;
  const std::int32_t* first = nullptr;
  const std::int32_t* second = nullptr;
};

// The quadratic form a grid pass takes of a family's inverse: the diagonal and the upper
// triangle with the off-diagonal terms doubled (u(i) u(i) R(i,i), then u(l) (2 u(i)) R(i,l),
// l > i), or every element ((u(i) u(j)) R(i,j), i outer, j inner).
enum class family_form { upper, full };

// Family f's part of one grid pass, point by point g = 1 .. n_points: the inverse of
// I + grid(g) x links and its determinant; a rank below n stops the run naming f and g (the
// first such g); then ln det goes to family_log_det(g) and is added to log_det_sum(g), and the
// form of u (u points at u(1)) is added to log_likelihood(g).
void add_family_grid_terms(family_lanes& w, std::int32_t f, const family_links& links,
                           const rt::vec1<double>& grid, std::int32_t n_points, const double* u,
                           family_form form, rt::vec1<double>& log_likelihood,
                           rt::vec1<double>& family_log_det, rt::vec1<double>& log_det_sum);

// The inverses of I + grid(g) x links, g = 1 .. n_points, kept as the kernel leaves them: the
// points in chunks of lanes, chunk after chunk at out (grid_blocks_size doubles), and ln det
// of each at log_det[g - 1]. Returns the first g whose rank is below n, 0 when there is none.
std::int32_t invert_family_on_grid(family_lanes& w, const family_links& links,
                                   const rt::vec1<double>& grid, std::int32_t n_points,
                                   double* out, double* log_det);

// Doubles that invert_family_on_grid writes for a family of n records.
std::int64_t grid_blocks_size(family_lanes& w, std::int32_t n, std::int32_t n_points);

// Adds the form of u (u points at u(1)) of each point's inverse in blocks (as
// invert_family_on_grid left them for n records) to log_likelihood(g), g = 1 .. n_points.
void add_grid_forms(family_lanes& w, const double* blocks, std::int32_t n, std::int32_t n_points,
                    const double* u, family_form form, rt::vec1<double>& log_likelihood);

// One family matrix of a batch at one p: its links, where its inverse goes (n x n by columns)
// and, on return, its rank.
struct family_job {
  family_links links;
  double* out = nullptr;
  std::int32_t rank = 0;
};

// Inverts I + p x links of every job, families of one size side by side; jobs must come
// grouped by size (n), e.g. sorted by it.
void invert_family_jobs(family_lanes& w, family_job* jobs, std::int64_t count, double p);

// The one-point inversions of a round: each class of families of equal structure once, then
// every family of no class, put in order of size (in their own order within a size) so that
// families of one size go side by side.
struct family_batch {
  rt::vec1<family_job> jobs;
  rt::vec1<std::int64_t> job_of_family;  // n_families: the family's place in jobs, 0 = none
  rt::vec1<std::int64_t> job_of_class;   // n_classes
};

// One inversion a batch is to make: for class c (who = c) or family f (who = -f).
struct family_request {
  family_job job;
  std::int32_t who = 0;
};

// Lays out batch b from the requests (classes first, then families, each in its order).
void plan_family_batch(family_batch& b, std::vector<family_request>& requests,
                       std::int32_t n_families, std::int32_t n_classes);

}  // namespace num

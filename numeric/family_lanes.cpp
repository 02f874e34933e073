// Family matrices of the sampling rounds inverted in vector lanes.
#include "numeric/family_lanes.hpp"

#include <algorithm>
#include <cmath>

#include "numeric/grid_draw.hpp"

namespace num {

namespace {

constexpr double pivot_tolerance = 1.0E-12;

// Lanes per chunk. Four: on the processor measured the 512-bit lanes gave no more matrices a
// second than the 256-bit ones in the rounds on real data. Most of the inversion work lies in
// families of 10 to 30 records, where the kernel waits on its divisions, and the divider takes
// as long per element at either width; the larger families, 10 to 15 % faster at eight lanes
// in a loop of their own, lost that in the rounds. Batches of a few families of one size also
// waste fewer lanes in fours.
std::int32_t chunk_lanes(family_lanes& w) {
  if (w.lanes == 0) w.lanes = std::min<std::int32_t>(widest_lanes(), 4);
  return w.lanes;
}

// Inverts I + grid(g0 .. g0 + count - 1) x links in one chunk of `width` lanes (lanes past
// count repeat the last point and are not read).
void invert_points(family_lanes& w, const family_links& links, const rt::vec1<double>& grid,
                   std::int32_t g0, std::int32_t count, std::int32_t width, bool determinant) {
  lane_matrices_shape(w.m, links.n, width);
  lane_clear(w.m);
  for (std::int32_t l = 1; l <= width; ++l)
    lane_fill_links(w.m, l, grid(g0 + std::min(l, count) - 1), links.n_links, links.first,
                    links.second);
  sym_ginverse_lanes(w.m, pivot_tolerance, w.rank, determinant ? &w.det : nullptr);
}

void add_lane_form(const double* lanes, std::int32_t n, std::int32_t W, const double* u,
                   family_form form, std::int32_t count, double* sum) {
  if (form == family_form::upper)
    lane_add_upper_form(lanes, n, W, u, count, sum);
  else
    lane_add_full_form(lanes, n, W, u, count, sum);
}

}  // namespace

void add_family_grid_terms(family_lanes& w, std::int32_t f, const family_links& links,
                           const rt::vec1<double>& grid, std::int32_t n_points, const double* u,
                           family_form form, rt::vec1<double>& log_likelihood,
                           rt::vec1<double>& family_log_det, rt::vec1<double>& log_det_sum) {
  std::int32_t widths[16];
  const std::int32_t chunks = lane_chunks(n_points, chunk_lanes(w), widths);
  std::int32_t g0 = 1;
  for (std::int32_t k = 0; k < chunks; ++k) {
    const std::int32_t count = std::min(widths[k], n_points - g0 + 1);
    invert_points(w, links, grid, g0, count, widths[k], true);
    for (std::int32_t l = 1; l <= count; ++l)
      if (w.rank(l) < links.n) stop_family_not_positive_definite(f, g0 + l - 1);
    add_lane_form(w.m.data(), links.n, widths[k], u, form, count,
                  log_likelihood.data() + (g0 - 1));
    for (std::int32_t l = 1; l <= count; ++l) {
      const std::int32_t g = g0 + l - 1;
      family_log_det(g) = std::log(w.det(l));
      log_det_sum(g) = log_det_sum(g) + family_log_det(g);
    }
    g0 += count;
  }
}

std::int32_t invert_family_on_grid(family_lanes& w, const family_links& links,
                                   const rt::vec1<double>& grid, std::int32_t n_points,
                                   double* out, double* log_det) {
  std::int32_t widths[16];
  const std::int32_t chunks = lane_chunks(n_points, chunk_lanes(w), widths);
  const std::int64_t nn = static_cast<std::int64_t>(links.n) * links.n;
  std::int32_t first_fail = 0;
  std::int32_t g0 = 1;
  for (std::int32_t k = 0; k < chunks; ++k) {
    const std::int32_t count = std::min(widths[k], n_points - g0 + 1);
    invert_points(w, links, grid, g0, count, widths[k], true);
    const double* from = w.m.data();
    for (std::int64_t e = 0; e < nn * widths[k]; ++e) out[e] = from[e];
    out += nn * widths[k];
    for (std::int32_t l = 1; l <= count; ++l) {
      const std::int32_t g = g0 + l - 1;
      if (w.rank(l) < links.n && first_fail == 0) first_fail = g;
      log_det[g - 1] = std::log(w.det(l));
    }
    g0 += count;
  }
  return first_fail;
}

std::int64_t grid_blocks_size(family_lanes& w, std::int32_t n, std::int32_t n_points) {
  std::int32_t widths[16];
  const std::int32_t chunks = lane_chunks(n_points, chunk_lanes(w), widths);
  std::int64_t lanes = 0;
  for (std::int32_t k = 0; k < chunks; ++k) lanes += widths[k];
  return static_cast<std::int64_t>(n) * n * lanes;
}

void add_grid_forms(family_lanes& w, const double* blocks, std::int32_t n, std::int32_t n_points,
                    const double* u, family_form form, rt::vec1<double>& log_likelihood) {
  std::int32_t widths[16];
  const std::int32_t chunks = lane_chunks(n_points, chunk_lanes(w), widths);
  const std::int64_t nn = static_cast<std::int64_t>(n) * n;
  std::int32_t g0 = 1;
  for (std::int32_t k = 0; k < chunks; ++k) {
    const std::int32_t count = std::min(widths[k], n_points - g0 + 1);
    add_lane_form(blocks, n, widths[k], u, form, count, log_likelihood.data() + (g0 - 1));
    blocks += nn * widths[k];
    g0 += count;
  }
}

void invert_family_jobs(family_lanes& w, family_job* jobs, std::int64_t count, double p) {
  const std::int32_t widest = chunk_lanes(w);
  std::int64_t j = 0;
  while (j < count) {
    const std::int32_t n = jobs[j].links.n;
    std::int64_t left = 0;   // jobs j .. j + left - 1 of order n
    while (j + left < count && jobs[j + left].links.n == n) ++left;
    std::int32_t width = widest;
    while (width > 2 && width / 2 >= left) width /= 2;
    const std::int32_t used = static_cast<std::int32_t>(std::min<std::int64_t>(width, left));
    // Each lane its own family's links; a lane past the jobs repeats the last family.
    lane_matrices_shape(w.m, n, width);
    lane_clear(w.m);
    for (std::int32_t l = 1; l <= width; ++l) {
      const family_links& L = jobs[j + std::min(l, used) - 1].links;
      lane_fill_links(w.m, l, p, L.n_links, L.first, L.second);
    }
    sym_ginverse_lanes(w.m, pivot_tolerance, w.rank, nullptr);
    for (std::int32_t l = 1; l <= used; ++l) {
      family_job& job = jobs[j + l - 1];
      job.rank = w.rank(l);
      if (n > 0) lane_extract(w.m, l, job.out);
    }
    j += used;
  }
}

void plan_family_batch(family_batch& b, std::vector<family_request>& requests,
                       std::int32_t n_families, std::int32_t n_classes) {
  std::stable_sort(requests.begin(), requests.end(),
                   [](const family_request& x, const family_request& y) {
                     return x.job.links.n < y.job.links.n;
                   });
  b.jobs.resize(static_cast<std::int64_t>(requests.size()));
  b.job_of_family.assign(n_families, 0);
  b.job_of_class.assign(n_classes, 0);
  std::int64_t j = 0;
  for (const family_request& r : requests) {
    b.jobs(++j) = r.job;
    if (r.who > 0)
      b.job_of_class(r.who) = j;
    else
      b.job_of_family(-r.who) = j;
  }
}

}  // namespace num

// Classes of ordinary families with equal link structure, and their inverses.
#include "zumek_tav/family_classes.hpp"

#include <bit>
#include <cmath>
#include <vector>

#include "numeric/family_classes.hpp"
#include "numeric/sym_ginverse.hpp"

namespace tav {

// Groups the ordinary families (all but the last, the rest group) whose record count and
// dam_link_matrix bits match into classes, so that one inversion can serve a whole class. It sizes
// the per-class work areas in s.round, lists each family's linked record pairs from the upper
// triangle under link_start, and, when lanes are in use, plans a batch with one request per class
// and one per unclassed family. links_of reads those lists, and invert_classes_on_grid and
// invert_at_p use the class layout, so form_family_classes must run before all three.
void form_family_classes(run_state& s) {
  round_work& w = s.round;
  const std::int32_t nf = s.n_families;
#ifdef ZUMEK_LITERAL_ROUNDS
  const bool share = false;   // comparison build: every family inverted on its own
#else
  const bool share = true;
#endif

  // Key: the number of records followed by the bits of every element of dam_link_matrix.
  num::family_class_builder builder;
  num::class_builder_start(builder, nf);
  std::vector<std::uint64_t> key;
  for (std::int32_t f = 1; f < nf; ++f) {   // the rest group (family nf) is never inverted
    const family_block& fb = s.family_block(f);
    const std::int32_t n = fb.n_records;
    if (n <= 0 || !share) continue;
    // The key starts with n, so families of different sizes never share a class; bit_cast compares
    // exact bits, so values that differ only in rounding, or 0.0 against -0.0, give different
    // classes.
    key.assign(1, static_cast<std::uint64_t>(n));
    const std::int64_t nn = static_cast<std::int64_t>(n) * n;
    for (std::int64_t k = 1; k <= nn; ++k)
      key.push_back(std::bit_cast<std::uint64_t>(fb.dam_link_matrix(k)));
    num::class_builder_add(builder, f, key);
  }
  w.n_classes = num::class_builder_finish(builder, nf, w.family_class, w.class_family);

  const std::int32_t nc = w.n_classes;
  const std::int64_t ng = s.n_grid_points > 0 ? s.n_grid_points : 0;
  w.class_start.assign(static_cast<std::int64_t>(nc) + 1, 0);
  for (std::int32_t c = 1; c <= nc; ++c) {
    const std::int64_t n = s.family_block(w.class_family(c)).n_records;
    // class_start holds 0-based offsets of each class's n×n block in rinv_at_p; classes of 2 and 3
    // records give offsets 0, 4 and 13.
    w.class_start(c + 1) = w.class_start(c) + n * n;
  }
  w.rinv_at_p.assign(w.class_start(nc + 1), 0.0);
  w.fail_at_p.assign(nc, 0);
  w.class_grid_start.assign(static_cast<std::int64_t>(nc) + 1, 0);
  for (std::int32_t c = 1; c <= nc; ++c)
    w.class_grid_start(c + 1) =
        w.class_grid_start(c) +
        num::grid_blocks_size(w.lanes, s.family_block(w.class_family(c)).n_records,
                              static_cast<std::int32_t>(ng));
  w.grid_rinv.assign(w.class_grid_start(nc + 1), 0.0);
  w.grid_log_det.assign(static_cast<std::int64_t>(nc) * ng, 0.0);
  w.grid_fail.assign(nc, 0);

  // The linked pairs of every ordinary family, upper triangle, column by column.
  w.link_start.assign(static_cast<std::int64_t>(nf) + 1, 1);
  std::int64_t pairs = 0;
  for (std::int32_t f = 1; f < nf; ++f) {
    const family_block& fb = s.family_block(f);
    // This counts nonzero entries in both triangles, so pairs / 2 sizes the lists only when the
    // matrix is symmetric with a zero diagonal.
    for (const double x : fb.dam_link_matrix) pairs += x != 0.0 ? 1 : 0;
  }
  w.link_first.assign(pairs / 2, 0);
  w.link_second.assign(pairs / 2, 0);
  std::int64_t k = 0;
  for (std::int32_t f = 1; f <= nf; ++f) {
    // Family f's pairs occupy link_start(f) through link_start(f+1)-1; the rest group gets an
    // empty range, and the entry after the loop closes the last range.
    w.link_start(f) = k + 1;
    if (f == nf) break;   // the rest group has no links
    const family_block& fb = s.family_block(f);
    const std::int32_t n = fb.n_records;
    const rt::col_view link{const_cast<double*>(fb.dam_link_matrix.data()), n};
    for (std::int32_t b = 2; b <= n; ++b)
      for (std::int32_t a = 1; a < b; ++a)
        if (link(a, b) != 0.0) {
          ++k;
          w.link_first(k) = a;
          w.link_second(k) = b;
        }
  }
  w.link_start(static_cast<std::int64_t>(nf) + 1) = k + 1;

  // The inversions at one p: every class once (into rinv_at_p), then every ordinary family of
  // no class (into its own RINV).
  std::vector<num::family_request> requests;
  if (w.lanes_in_use) {
    for (std::int32_t c = 1; c <= nc; ++c)
      requests.push_back({{links_of(s, w.class_family(c)), w.rinv_at_p.data() + w.class_start(c)}, c});
    for (std::int32_t f = 1; f < nf; ++f)
      if (w.family_class(f) == 0)
        requests.push_back({{links_of(s, f), s.family_block(f).RINV.data()}, -f});
  }
  num::plan_family_batch(w.batch, requests, nf, nc);
}

num::family_links links_of(const run_state& s, std::int32_t f) {
  const round_work& w = s.round;
  const std::int64_t first = w.link_start(f);
  // The difference of neighbouring starts gives the count; with no links, first and second stay as
  // L was built.
  const std::int64_t count = w.link_start(f + 1) - first;
  num::family_links L;
  L.n = s.family_block(f).n_records;
  L.n_links = static_cast<std::int32_t>(count);
  if (count > 0) {
    L.first = w.link_first.data() + (first - 1);
    L.second = w.link_second.data() + (first - 1);
  }
  return L;
}

// Writes I + p·link into R column by column; R must hold n×n values.
void fill_residual_matrix(const family_block& fb, double p, double* R) {
  const std::int32_t n = fb.n_records;
  const rt::col_view r{R, n};
  const rt::col_view link{const_cast<double*>(fb.dam_link_matrix.data()), n};
  for (std::int32_t c = 1; c <= n; ++c)
    for (std::int32_t i = 1; i <= n; ++i) r(i, c) = (i == c ? 1.0 : 0.0) + p * link(i, c);
}

void invert_classes_on_grid(run_state& s) {
  round_work& w = s.round;
  const std::int32_t ng = s.n_grid_points;
  // Each class writes its grid inverses and its log-determinants, ng values per class, at that
  // class's own offsets.
  for (std::int32_t c = 1; c <= w.n_classes; ++c)
    w.grid_fail(c) = num::invert_family_on_grid(
        w.lanes, links_of(s, w.class_family(c)), s.grid, ng,
        w.grid_rinv.data() + w.class_grid_start(c),
        w.grid_log_det.data() + static_cast<std::int64_t>(c - 1) * ng);
}

void invert_at_p(run_state& s, double p) {
  round_work& w = s.round;
  if (w.lanes_in_use) {
    num::invert_family_jobs(w.lanes, w.batch.jobs.data(), w.batch.jobs.size(), p);
    for (std::int32_t c = 1; c <= w.n_classes; ++c) {
      const std::int32_t n = s.family_block(w.class_family(c)).n_records;
      // A rank below n in the class's job marks that class as failed at this p.
      w.fail_at_p(c) = w.batch.jobs(w.batch.job_of_class(c)).rank < n ? 1 : 0;
    }
    return;
  }
  // Without lanes, only the classes are inverted, each in place in its rinv_at_p block; unclassed
  // families are not handled in this loop.
  for (std::int32_t c = 1; c <= w.n_classes; ++c) {
    const family_block& fb = s.family_block(w.class_family(c));
    const std::int32_t n = fb.n_records;
    double* W = w.rinv_at_p.data() + w.class_start(c);
    fill_residual_matrix(fb, p, W);
    std::int32_t rank = 0;
    num::sym_ginverse(W, n, n, 1.0E-12, rank);
    w.fail_at_p(c) = rank < n ? 1 : 0;
  }
}

}  // namespace tav

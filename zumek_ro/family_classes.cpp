// Classes of ordinary families with equal residual structure, and their inverses.
#include "zumek_ro/family_classes.hpp"

#include <vector>

#include "numeric/family_classes.hpp"
#include "numeric/sym_ginverse.hpp"

namespace ro {

void form_family_classes(run_state& s) {
  const std::int32_t nf = s.n_families;
#ifdef ZUMEK_LITERAL_ROUNDS
  const bool share = false;   // comparison build: every family inverted on its own
#else
  const bool share = true;
#endif

  // Key: the number of records followed by the linked pairs in their stored order.
  num::family_class_builder builder;
  // The builder is sized for every block, including the rest group, even though only blocks 1 to
  // nf - 1 are ever added.
  num::class_builder_start(builder, nf);
  std::vector<std::uint64_t> key;
  for (std::int32_t f = 1; f < nf; ++f) {   // the rest group (block nf) is never inverted
    const family_block& b = s.family[static_cast<std::size_t>(f - 1)];
    // Blocks with no records, and every block when share is false, are never added, so they stay
    // in class 0.
    if (b.n_records <= 0 || !share) continue;
    // For example, 3 records with links (1,2) and (2,3) give the key {3, 1, 2, 2, 3}; only blocks
    // with equal keys can share one matrix.
    key.assign(1, static_cast<std::uint64_t>(b.n_records));
    for (std::int32_t l = 1; l <= b.n_links; ++l) {
      key.push_back(static_cast<std::uint64_t>(b.link_first(l)));
      key.push_back(static_cast<std::uint64_t>(b.link_second(l)));
    }
    num::class_builder_add(builder, f, key);
  }
  s.n_classes = num::class_builder_finish(builder, nf, s.family_class, s.class_family);

  const std::int32_t nc = s.n_classes;
  // A negative grid count is taken as zero, so no size below can go negative.
  const std::int64_t ng = s.n_grid_points > 0 ? s.n_grid_points : 0;
  // These are 1-based prefix sums of n x n. For class sizes 2 and 3 the starts are 0, 4 and 13,
  // and class_rinv holds 13 doubles.
  s.class_start.assign(static_cast<std::int64_t>(nc) + 1, 0);
  for (std::int32_t c = 1; c <= nc; ++c) {
    const std::int64_t n = s.family[static_cast<std::size_t>(s.class_family(c) - 1)].n_records;
    s.class_start(c + 1) = s.class_start(c) + n * n;
  }
  s.class_rinv.assign(s.class_start(nc + 1), 0.0);
  s.class_grid_start.assign(static_cast<std::int64_t>(nc) + 1, 0);
  for (std::int32_t c = 1; c <= nc; ++c)
    s.class_grid_start(c + 1) =
        s.class_grid_start(c) +
        num::grid_blocks_size(s.lanes,
                              s.family[static_cast<std::size_t>(s.class_family(c) - 1)].n_records,
                              static_cast<std::int32_t>(ng));
  s.class_grid_rinv.assign(s.class_grid_start(nc + 1), 0.0);
  // The log-determinants are stored class by class, ng per class; grid_draw reads entry (c - 1) x
  // ng + g.
  s.class_grid_log_det.assign(static_cast<std::int64_t>(nc) * ng, 0.0);
  s.class_grid_fail.assign(nc, 0);

  // The inversions at one p: every class once (into class_rinv), then every ordinary block of
  // no class (into its own RINV).
  std::vector<num::family_request> requests;
  // Without lanes the request list stays empty, and invert_at_p inverts the classes one by one
  // instead.
  if (s.lanes_in_use) {
    for (std::int32_t c = 1; c <= nc; ++c)
      requests.push_back({{links_of(s.family[static_cast<std::size_t>(s.class_family(c) - 1)]),
                           s.class_rinv.data() + s.class_start(c)},
                          c});
    for (std::int32_t f = 1; f < nf; ++f) {
      family_block& b = s.family[static_cast<std::size_t>(f - 1)];
      // A negative id -f marks an unclassed family, and a positive id c marks a class.
      if (s.family_class(f) == 0) requests.push_back({{links_of(b), b.RINV.data()}, -f});
    }
  }
  num::plan_family_batch(s.batch, requests, nf, nc);
}

num::family_links links_of(const family_block& b) {
  num::family_links L;
  L.n = b.n_records;
  L.n_links = b.n_links;
  // With no links, first and second keep their default values.
  if (b.n_links > 0) {
    L.first = b.link_first.data();
    L.second = b.link_second.data();
  }
  return L;
}

void fill_residual_matrix(const family_block& b, double p, double* R) {
  const std::int32_t n = b.n_records;
  const rt::col_view r{R, n};
  const std::int64_t nn = static_cast<std::int64_t>(n) * n;
  for (std::int64_t k = 0; k < nn; ++k) R[k] = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) r(i, i) = 1.0;
  for (std::int32_t l = 1; l <= b.n_links; ++l) {
    r(b.link_first(l), b.link_second(l)) = p;
    r(b.link_second(l), b.link_first(l)) = p;
  }
}

void invert_at_p(run_state& s, double p) {
  if (s.lanes_in_use) {
    // The planned jobs cover both the classes and the unclassed blocks built by
    // form_family_classes.
    num::invert_family_jobs(s.lanes, s.batch.jobs.data(), s.batch.jobs.size(), p);
    return;
  }
  // This path writes only class_rinv. The RINV of an unclassed block is not touched here.
  for (std::int32_t c = 1; c <= s.n_classes; ++c) {
    const family_block& b = s.family[static_cast<std::size_t>(s.class_family(c) - 1)];
    double* W = s.class_rinv.data() + s.class_start(c);
    fill_residual_matrix(b, p, W);
    std::int32_t rank = 0;
    // The matrix is inverted in place in W with tolerance 1e-12, and the returned rank is not
    // looked at.
    num::sym_ginverse(W, b.n_records, b.n_records, 1.0E-12, rank);
  }
}

}  // namespace ro

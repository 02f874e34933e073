// simulate: writes "param.txt", "dat.txt" and "ped.txt" for zumek_tav or zumek_ro, simulated
// under the program's model with the true values listed below (they are also the starting values
// written to "param.txt", each times an optional start factor).
//
//   simulate tav|ro <records> <pedigree members> <seed> [rounds] [start factor] [herds|mixed|lines]
//
// Pedigree: founders, then members born in order into herds of about 250 members; dams are
// recent females of the member's own herd (at most five progeny each); sires are mostly AI sires
// from a small pool of recent males shared by all herds and renewed from time to time (so one
// sire has many progeny in many herds and the pedigree is inbred), else a recent male of the
// herd; a few parents unknown; generations overlap because parents come from a sliding window.
// The mixed layout (last argument "mixed") has no herds: dams are any recent females, herd-years
// and pens are drawn at random per record; its effects are better separated, which suits checks
// of the posterior on small sets. The herd layout (default) is the one of real data sets.
// The lines layout (last argument "lines") has the herds and sires of the herd layout, but each
// herd keeps some daughters of its dams as dams and buys the other replacements in, and every
// recorded dam with recorded progeny heads a family, so that a dam's female line chains into one
// family over the generations (see make_pedigree_lines).
// Records: the youngest <records> members have one record each, in birth order. In the herd and
// mixed layouts a recorded dam with recorded progeny heads a maternal family (record category 2)
// with probability 0.7 unless her own dam heads one, so families hold 2 to 6 records; everything
// else is the rest group.
// Effects of a record: 1 category (2 levels), 2 herd-year (about records/40 levels: the herd and
// the year of birth, last dropped), 3 sex (2 levels, last dropped), 4 weight covariate nested in
// the category, 5 pen (independent levels, four per herd-year), [tav: 6 running record number,
// the family-correlated effect], animal and dam (pedigree numbers; the animal carries a 2 x 2
// direct-maternal block).
// y = 100 + category + herd-year + sex + b(category) x weight + pen + [tav: family effect]
//     + direct(animal) + maternal(dam) + residual.
// tav: family effect ~ R (I + p L) per family, residual ~ S2E0 I.
// ro:  residual ~ S2E0 (I + p L) per family (independent in the rest group).
// L marks the pairs (a, b), a < b, where record a's animal is record b's dam; the families are
// formed as the programs form them. The coarse grid written is -0.3 .. 0.3 and the true p 0.2;
// in the lines layout both are narrowed when a family's I + p L would not stay positive definite
// over the reach of the fine grid.
// The summary line on standard output gives the families (rest group included), and over the
// families proper the largest, the 90th percentile, the median and the sum of the cubes of their
// sizes, the rest group's size, the largest spectral radius of a family's L, the coarse grid's
// end, the true p and NZ.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

namespace {

// True values.
constexpr double true_s2e = 20.0;     // residual variance
constexpr double true_p = 0.2;        // within-family correlation
constexpr double true_pen = 4.0;      // pen variance
constexpr double true_R = 6.0;        // family-correlated effect variance (tav)
constexpr double true_g11 = 12.0;     // direct genetic variance
constexpr double true_g12 = -2.0;     // direct-maternal covariance
constexpr double true_g22 = 5.0;      // maternal genetic variance

// xoshiro256** with splitmix64 seeding; Box-Muller normals.
struct rng {
  std::uint64_t s[4];
  bool have = false;
  double spare = 0.0;
  explicit rng(std::uint64_t seed) {
    for (auto& w : s) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      w = z ^ (z >> 31);
    }
  }
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t next() {
    const std::uint64_t r = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0]; s[3] ^= s[1]; s[1] ^= s[2]; s[0] ^= s[3]; s[2] ^= t; s[3] = rotl(s[3], 45);
    return r;
  }
  double uniform() { return double(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  std::int64_t below(std::int64_t n) { return std::int64_t(uniform() * double(n)); }
  double normal() {
    if (have) { have = false; return spare; }
    double u = 0.0;
    while (u <= 0.0) u = uniform();
    const double v = uniform();
    const double r = std::sqrt(-2.0 * std::log(u));
    spare = r * std::sin(6.283185307179586 * v);
    have = true;
    return r * std::cos(6.283185307179586 * v);
  }
};

// A text file written line by line with CR LF ends.
struct out_file {
  std::ofstream f;
  std::string line;
  explicit out_file(const char* name) : f(name, std::ios::binary) {
    if (!f) { std::cerr << "simulate: cannot write " << name << "\n"; std::exit(1); }
  }
  out_file& num(std::int64_t v) {
    char b[32];
    if (!line.empty()) line += ' ';
    line.append(b, std::to_chars(b, b + 32, v).ptr);
    return *this;
  }
  out_file& real(double v) {  // two decimals
    char b[64];
    if (!line.empty()) line += ' ';
    line.append(b, std::to_chars(b, b + 64, v, std::chars_format::fixed, 2).ptr);
    return *this;
  }
  out_file& text(const std::string& t) {
    if (!line.empty()) line += ' ';
    line += t;
    return *this;
  }
  void end() { line += "\r\n"; f << line; line.clear(); }
  void put(const std::string& t) { line = t; end(); }
};

struct pedigree {
  std::vector<std::int32_t> sire, dam;  // 1-based members; 0 unknown
  std::vector<std::int32_t> herd;       // 1-based herd of each member
  std::vector<char> male;
  std::int64_t known_parents = 0, both_known = 0;
};

std::int32_t herds_of(std::int32_t n) { return std::max<std::int32_t>(2, n / 250); }

// A pedigree of n members with no parents yet, every member in herd `herd`.
pedigree empty_pedigree(std::int32_t n, std::int32_t herd) {
  pedigree p;
  p.sire.assign(n + 1, 0);
  p.dam.assign(n + 1, 0);
  p.herd.assign(n + 1, herd);
  p.male.assign(n + 1, 0);
  return p;
}

// The sire of member x (window start lo): with probability 0.7 an AI sire from the pool shared by
// all herds, which is drawn anew from the males since lo every renew_every members (born = x's
// place after the founders), else with probability 0.25 a recent male of the herd (here), else
// unknown.
void choose_sire(pedigree& p, std::int32_t x, std::int32_t lo, std::int32_t born,
                 std::int32_t renew_every, std::int32_t pool_size, std::vector<std::int32_t>& pool,
                 const std::vector<std::int32_t>& here, rng& r) {
  if (pool.empty() || born % renew_every == 0) {  // renew the AI sire pool
    pool.clear();
    for (int tries = 0; tries < 50 * pool_size && std::int32_t(pool.size()) < pool_size; ++tries) {
      const std::int32_t c = lo + std::int32_t(r.below(x - lo));
      if (p.male[c]) pool.push_back(c);
    }
  }
  const double u = r.uniform();
  if (u < 0.7) {
    if (!pool.empty()) p.sire[x] = pool[r.below(std::int64_t(pool.size()))];
  } else if (u < 0.95 && !here.empty()) {
    for (int tries = 0; tries < 10; ++tries) {
      const std::int32_t c = here[r.below(std::int64_t(here.size()))];
      if (p.male[c] && c >= lo) { p.sire[x] = c; break; }
    }
  }
}

// Members live in herds, as on real farms: a member is born in a herd, its dam is a recent female
// of the same herd, and its sire is either an AI sire from a small pool used across all herds
// (renewed from time to time) or a recent male of the herd (natural service). So the pedigree
// ties herds together only through the AI sires.
pedigree make_pedigree(std::int32_t n, rng& r) {
  pedigree p = empty_pedigree(n, 0);
  std::vector<std::int32_t> progeny(n + 1, 0);
  const std::int32_t n_herd = herds_of(n);
  const std::int32_t founders = std::max<std::int32_t>(std::min<std::int32_t>(n, 20), n / 10);
  const std::int32_t window = std::max<std::int32_t>(50, n / 6);  // parents from recent members
  const std::int32_t pool_size = std::max<std::int32_t>(3, n / 2000);
  const std::int32_t renew_every = std::max<std::int32_t>(20, n / 20);
  // Recent members of each herd, newest last (a ring of the last `keep` members).
  const std::int32_t keep = std::max<std::int32_t>(8, 2 * window / n_herd);
  std::vector<std::vector<std::int32_t>> recent(n_herd + 1);
  std::vector<std::int32_t> pool;
  for (std::int32_t x = 1; x <= n; ++x) {
    p.male[x] = char(r.uniform() < 0.5);
    const std::int32_t h = 1 + std::int32_t(r.below(n_herd));
    p.herd[x] = h;
    auto& here = recent[h];
    if (x > founders) {
      const std::int32_t lo = std::max<std::int32_t>(1, x - window);
      choose_sire(p, x, lo, x - founders, renew_every, pool_size, pool, here, r);
      if (r.uniform() >= 0.05 && !here.empty()) {
        for (int tries = 0; tries < 30; ++tries) {
          const std::int32_t c = here[r.below(std::int64_t(here.size()))];
          if (!p.male[c] && c >= lo && progeny[c] < 5) { p.dam[x] = c; ++progeny[c]; break; }
        }
      }
      p.known_parents += (p.sire[x] != 0) + (p.dam[x] != 0);
      p.both_known += (p.sire[x] != 0 && p.dam[x] != 0);
    }
    if (std::int32_t(here.size()) < keep) here.push_back(x);
    else here[std::size_t(x) % here.size()] = x;
  }
  return p;
}

// The mixed layout: no herds; dams are any recent females, sires come from a pool of recent
// males renewed often, and herd-years and pens are drawn at random for every record.
pedigree make_pedigree_mixed(std::int32_t n, rng& r) {
  pedigree p = empty_pedigree(n, 1);
  std::vector<std::int32_t> progeny(n + 1, 0);
  const std::int32_t founders = std::max<std::int32_t>(std::min<std::int32_t>(n, 20), n / 10);
  const std::int32_t window = std::max<std::int32_t>(50, n / 6);  // parents from recent members
  const std::int32_t pool_size = std::max<std::int32_t>(3, n / 400);
  const std::int32_t renew_every = std::max<std::int32_t>(20, n / 50);
  std::vector<std::int32_t> pool;
  for (std::int32_t x = 1; x <= n; ++x) {
    p.male[x] = char(r.uniform() < 0.5);
    if (x <= founders) continue;
    const std::int32_t lo = std::max<std::int32_t>(1, x - window);
    if (pool.empty() || (x - founders) % renew_every == 0) {  // renew the sire pool
      pool.clear();
      for (int tries = 0; tries < 50 * pool_size && std::int32_t(pool.size()) < pool_size; ++tries) {
        const std::int32_t c = lo + std::int32_t(r.below(x - lo));
        if (p.male[c]) pool.push_back(c);
      }
    }
    if (!pool.empty() && r.uniform() >= 0.05) p.sire[x] = pool[r.below(std::int64_t(pool.size()))];
    if (r.uniform() >= 0.05) {
      for (int tries = 0; tries < 30; ++tries) {
        const std::int32_t c = lo + std::int32_t(r.below(x - lo));
        if (!p.male[c] && progeny[c] < 5) { p.dam[x] = c; ++progeny[c]; break; }
      }
    }
    p.known_parents += (p.sire[x] != 0) + (p.dam[x] != 0);
    p.both_known += (p.sire[x] != 0 && p.dam[x] != 0);
  }
  return p;
}

// The lines layout: herds as above, but each herd renews its dams itself, so that a dam's female
// line goes on over the generations. A dam keeps her first daughter as a dam with probability
// 0.45 and a second one with probability 0.15, never more; a kept female matures for about 8 to 20
// births of her herd and then has 2 to 5 progeny, one at each birth of her herd that picks her
// among its ready dams. When a herd has no ready dam, the member born is a bought-in female of
// unknown dam, kept as a dam: she starts a new line. Generations overlap through the spread of
// the maturing times and of the progeny of each dam. Sires as in the herd layout. With records
// on the youngest 80 % of the members this gives families (a head and her female line) of a
// median of 5 or 6 records, one in ten above 16, the largest around 60 at 80,000 records.
pedigree make_pedigree_lines(std::int32_t n, rng& r) {
  constexpr double keep_first = 0.45, keep_second = 0.15;  // daughters of a dam kept as dams
  constexpr double keep_founder = 0.5;                        // founder females kept as dams
  constexpr std::int32_t progeny_min = 2, progeny_spread = 4;  // 2 .. 5 progeny per dam
  constexpr std::int32_t mature_min = 8, mature_spread = 13;   // 8 .. 20 births of her herd
  pedigree p = empty_pedigree(n, 0);
  const std::int32_t n_herd = herds_of(n);
  const std::int32_t founders = std::max<std::int32_t>(std::min<std::int32_t>(n, 20), n / 10);
  const std::int32_t window = std::max<std::int32_t>(50, n / 6);  // natural-service sires
  const std::int32_t pool_size = std::max<std::int32_t>(3, n / 2000);
  const std::int32_t renew_every = std::max<std::int32_t>(20, n / 20);
  const std::int32_t keep = std::max<std::int32_t>(8, 2 * window / n_herd);
  std::vector<std::vector<std::int32_t>> recent(n_herd + 1), ready(n_herd + 1);
  std::vector<std::int32_t> pool;
  std::vector<std::int32_t> quota(n + 1, 0), kept(n + 1, 0);  // progeny to come, daughters kept
  // Maturing dams by the member number from which they are ready (a min-heap).
  struct maturing { std::int32_t from, dam; };
  auto later = [](const maturing& a, const maturing& b) {
    return a.from != b.from ? a.from > b.from : a.dam > b.dam;
  };
  std::vector<maturing> heap;
  auto keep_as_dam = [&](std::int32_t x, std::int32_t delay) {
    quota[x] = progeny_min + std::int32_t(r.below(progeny_spread));
    heap.push_back({x + delay, x});
    std::push_heap(heap.begin(), heap.end(), later);
  };
  for (std::int32_t x = 1; x <= n; ++x) {
    p.male[x] = char(r.uniform() < 0.5);
    const std::int32_t h = 1 + std::int32_t(r.below(n_herd));
    p.herd[x] = h;
    while (!heap.empty() && heap.front().from <= x) {
      std::pop_heap(heap.begin(), heap.end(), later);
      ready[p.herd[heap.back().dam]].push_back(heap.back().dam);
      heap.pop_back();
    }
    auto& here = recent[h];
    if (x <= founders) {
      if (!p.male[x] && r.uniform() < keep_founder)
        keep_as_dam(x, std::int32_t(r.below(std::int64_t(mature_spread) * n_herd)));
    } else {
      const std::int32_t lo = std::max<std::int32_t>(1, x - window);
      choose_sire(p, x, lo, x - founders, renew_every, pool_size, pool, here, r);
      auto& dams = ready[h];
      const std::int32_t delay =
          (mature_min + std::int32_t(r.below(mature_spread))) * n_herd;
      if (dams.empty()) {  // a bought-in female
        p.male[x] = 0;
        keep_as_dam(x, delay);
      } else {
        const std::size_t k = std::size_t(r.below(std::int64_t(dams.size())));
        const std::int32_t d = dams[k];
        p.dam[x] = d;
        if (--quota[d] == 0) { dams[k] = dams.back(); dams.pop_back(); }
        if (!p.male[x] && kept[d] < 2 && r.uniform() < (kept[d] == 0 ? keep_first : keep_second)) {
          ++kept[d];
          keep_as_dam(x, delay);
        }
      }
      p.known_parents += (p.sire[x] != 0) + (p.dam[x] != 0);
      p.both_known += (p.sire[x] != 0 && p.dam[x] != 0);
    }
    if (std::int32_t(here.size()) < keep) here.push_back(x);
    else here[std::size_t(x) % here.size()] = x;
  }
  return p;
}

// Lower Cholesky factor of an n x n matrix (row-major), in place.
void cholesky(std::vector<double>& a, int n) {
  for (int j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    d = std::sqrt(d);
    a[j * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      double s = a[i * n + j];
      for (int k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = s / d;
    }
    for (int i = 0; i < j; ++i) a[i * n + j] = 0.0;
  }
}

struct record { std::int32_t category, hy, sex, pen, animal, dam; double weight, y; };

// The maternal families exactly as the programs form them from "dat.txt": heads (category 2) in
// file order; a head without a family takes the next number, a head that has one keeps it; every
// record whose dam is the head's animal moves to the head's family; a new head that no record
// names as dam gives its number back. Records left over form the rest group, the last family.
// Animals are member numbers with one record each, so the records that name a member as dam are
// found through an index by dam.
struct family_list {
  std::int32_t n_families = 1;                   // the rest group included
  std::vector<std::vector<std::int32_t>> records;  // 1 .. n_families: record positions, file order
};

family_list form_families(const std::vector<record>& recs, std::int32_t n_ped) {
  const std::int32_t n = std::int32_t(recs.size());
  // Records by dam: those naming member d are by_dam[start[d] .. start[d + 1] - 1].
  std::vector<std::int32_t> start(n_ped + 2, 0), by_dam(n, 0);
  for (const record& q : recs) ++start[q.dam + 1];
  for (std::int32_t d = 1; d <= n_ped + 1; ++d) start[d] += start[d - 1];
  std::vector<std::int32_t> fill(start.begin(), start.end() - 1);
  for (std::int32_t j = 0; j < n; ++j) by_dam[fill[recs[j].dam]++] = j;

  std::vector<std::int32_t> family(n, 0);
  std::int32_t next = 1;
  for (std::int32_t i = 0; i < n; ++i) {
    if (recs[i].category != 2) continue;
    const std::int32_t a = recs[i].animal;  // >= 1: records of unknown dam (0) never join
    const bool had_family = family[i] != 0;
    if (!had_family) family[i] = next++;
    for (std::int32_t t = start[a]; t < start[a + 1]; ++t) family[by_dam[t]] = family[i];
    if (!had_family && start[a] == start[a + 1]) {  // no record names her: number given back
      family[i] = 0;
      --next;
    }
  }
  family_list fl;
  fl.n_families = next;
  fl.records.resize(next + 1);
  for (std::int32_t j = 0; j < n; ++j) fl.records[family[j] != 0 ? family[j] : next].push_back(j);
  return fl;
}

// Sizes of the families (the rest group left out): largest, 90th percentile and median (the
// smallest size that at least 90 or 50 per cent of the families do not exceed), sum of cubes.
struct family_sizes {
  std::int64_t families = 0, largest = 0, p90 = 0, median = 0, rest = 0;
  double cubes = 0.0;
};

family_sizes size_figures(const family_list& fl) {
  family_sizes z;
  z.families = fl.n_families;
  z.rest = std::int64_t(fl.records[fl.n_families].size());
  std::vector<std::int64_t> n;
  for (std::int32_t f = 1; f < fl.n_families; ++f) n.push_back(std::int64_t(fl.records[f].size()));
  if (n.empty()) return z;
  std::sort(n.begin(), n.end());
  auto rank = [&](std::int64_t percent) {  // nearest rank
    return n[(std::int64_t(n.size()) * percent + 99) / 100 - 1];
  };
  z.largest = n.back();
  z.p90 = rank(90);
  z.median = rank(50);
  for (auto v : n) z.cubes += double(v) * double(v) * double(v);
  return z;
}

// Links of a family as the programs find them: (a, b), a < b in file order, where record a's
// animal is record b's dam.
std::vector<std::pair<int, int>> family_links(const std::vector<record>& recs,
                                              const std::vector<std::int32_t>& f) {
  std::vector<std::pair<int, int>> links;
  const int n = int(f.size());
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      if (recs[f[b]].dam == recs[f[a]].animal) links.push_back({a, b});
  return links;
}

// An upper bound on the spectral radius of a family's link matrix L (symmetric, 0 or 1): the
// Collatz-Wielandt bound max_i (L x)_i / x_i, which holds for every positive x, with x from
// power steps of I + L (positive and primitive on a connected family, so x tends to the Perron
// vector and the bound to the radius; min_i (L x)_i / x_i is a lower bound, and the steps stop
// when the two meet). I + p L is positive definite for |p| below 1 / radius.
double radius_bound(int n, const std::vector<std::pair<int, int>>& links) {
  if (links.empty()) return 0.0;
  std::vector<double> x(n, 1.0), y(n, 0.0);
  double upper = 0.0;
  for (int step = 0; step < 500; ++step) {
    std::fill(y.begin(), y.end(), 0.0);
    for (auto [a, b] : links) {
      y[a] += x[b];
      y[b] += x[a];
    }
    upper = 0.0;
    double lower = 1.0e300;
    for (int i = 0; i < n; ++i) {
      upper = std::max(upper, y[i] / x[i]);
      lower = std::min(lower, y[i] / x[i]);
    }
    if (upper - lower <= 1.0e-9 * upper) break;
    double top = 0.0;
    for (int i = 0; i < n; ++i) top = std::max(top, x[i] += y[i]);
    for (auto& v : x) v /= top;
  }
  return upper;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: simulate tav|ro <records> <pedigree members> <seed> [rounds]"
                 " [start factor] [herds|mixed|lines]\n";
    return 2;
  }
  const std::string program = argv[1];
  const bool tav = program == "tav";
  if (!tav && program != "ro") { std::cerr << "simulate: program must be tav or ro\n"; return 2; }
  const std::int32_t n_rec = std::atoi(argv[2]);
  const std::int32_t n_ped = std::atoi(argv[3]);
  const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);
  const std::int32_t rounds = argc > 5 ? std::atoi(argv[5]) : 20;
  const double start = argc > 6 ? std::atof(argv[6]) : 1.0;
  const std::string layout = argc > 7 ? argv[7] : "herds";
  const bool mixed = layout == "mixed", lines = layout == "lines";
  if (!mixed && !lines && layout != "herds") {
    std::cerr << "simulate: layout must be herds, mixed or lines\n";
    return 2;
  }
  if (n_rec < 10 || n_ped < n_rec + 20) {
    std::cerr << "simulate: need at least 10 records and 20 more members than records\n";
    return 2;
  }
  rng r(seed);
  const pedigree ped = mixed ? make_pedigree_mixed(n_ped, r)
                       : lines ? make_pedigree_lines(n_ped, r)
                               : make_pedigree(n_ped, r);

  // Genetic values: parent average plus Mendelian sampling with the 2 x 2 block (inbreeding of
  // the parents is ignored in the sampling variance; it is small here).
  const double c11 = std::sqrt(true_g11), c21 = true_g12 / c11;
  const double c22 = std::sqrt(true_g22 - c21 * c21);
  std::vector<double> direct(n_ped + 1, 0.0), maternal(n_ped + 1, 0.0);
  for (std::int32_t x = 1; x <= n_ped; ++x) {
    const std::int32_t s = ped.sire[x], d = ped.dam[x];
    const double known = (s != 0) + (d != 0);
    const double mendel = std::sqrt(1.0 - 0.25 * known);
    const double z1 = r.normal(), z2 = r.normal();
    direct[x] = 0.5 * (direct[s] + direct[d]) + mendel * c11 * z1;
    maternal[x] = 0.5 * (maternal[s] + maternal[d]) + mendel * (c21 * z1 + c22 * z2);
  }

  // Records: members first_rec .. n_ped, one each. Heads: in the lines layout every recorded
  // dam with recorded progeny, so that her female line chains into one family; otherwise a
  // recorded dam with recorded progeny with probability 0.7 unless her own dam is a head.
  const std::int32_t first_rec = n_ped - n_rec + 1;
  auto recorded = [&](std::int32_t x) { return x >= first_rec; };
  std::vector<std::int32_t> rec_progeny(n_ped + 1, 0);
  for (std::int32_t x = first_rec; x <= n_ped; ++x)
    if (recorded(ped.dam[x])) ++rec_progeny[ped.dam[x]];
  std::vector<char> head(n_ped + 1, 0);
  for (std::int32_t x = first_rec; x <= n_ped; ++x)
    head[x] = lines ? char(rec_progeny[x] > 0)
                    : char(rec_progeny[x] > 0 && !head[ped.dam[x]] && r.uniform() < 0.7);

  // Herd-years: the records of a herd are split into years by birth order; pens are nested in
  // herd-years (four each).
  const std::int32_t n_herd = herds_of(n_ped);
  const std::int32_t n_year = std::max(1, n_rec / 40 / n_herd);
  const std::int32_t n_hy = mixed ? std::max(5, n_rec / 40) : n_herd * n_year;
  const std::int32_t pens_per_hy = 4;
  const std::int32_t n_pen = mixed ? std::max(5, n_rec / 10) : n_hy * pens_per_hy;
  std::vector<double> hy_effect(n_hy + 1), pen_effect(n_pen + 1);
  for (auto& v : hy_effect) v = 5.0 * r.normal();
  for (auto& v : pen_effect) v = std::sqrt(true_pen) * r.normal();
  const double category_effect[3] = {0.0, 0.0, 3.0};
  const double slope[3] = {0.0, 1.0, 1.5};

  std::vector<record> recs;
  recs.reserve(n_rec);
  for (std::int32_t x = first_rec; x <= n_ped; ++x) {
    record q;
    q.category = head[x] ? 2 : 1;
    const std::int32_t year = std::int32_t(std::int64_t(x - first_rec) * n_year / n_rec);
    q.hy = mixed ? 1 + std::int32_t(r.below(n_hy)) : (ped.herd[x] - 1) * n_year + year + 1;
    q.sex = ped.male[x] ? 1 : 2;
    q.pen = mixed ? 1 + std::int32_t(r.below(n_pen))
                  : (q.hy - 1) * pens_per_hy + 1 + std::int32_t(r.below(pens_per_hy));
    q.animal = x;
    q.dam = ped.dam[x];
    q.weight = std::round((30.0 + 3.0 * r.normal()) * 100.0) / 100.0;
    q.y = 100.0 + category_effect[q.category] + hy_effect[q.hy] + (q.sex == 1 ? 5.0 : 0.0) +
          slope[q.category] * (q.weight - 30.0) + pen_effect[q.pen] + direct[x] + maternal[q.dam];
    recs.push_back(q);
  }

  // Families as the programs form them, their sizes and links, and the grid: every family's
  // I + p L must stay positive definite over the whole reach of the fine grid, the coarse ends
  // plus (fine_grid_centre - 1) x fine step. The herd and mixed layouts keep families of a dam
  // and at most five progeny (radius at most sqrt(5), so |p| < 0.447) and the grid -0.3 .. 0.3;
  // the lines layout chains dams over generations, its radius grows with the branching of a
  // line, so its grid (and the true p inside it) is narrowed to the largest radius found.
  const family_list fl = form_families(recs, n_ped);
  const family_sizes sizes = size_figures(fl);
  std::vector<std::vector<std::pair<int, int>>> links(fl.n_families + 1);
  double radius = 0.0;
  std::int64_t family_pairs = 0;
  for (std::int32_t f = 1; f < fl.n_families; ++f) {
    const auto& members = fl.records[f];
    const std::int64_t n = std::int64_t(members.size());
    family_pairs += n * (n + 1) / 2;
    links[f] = family_links(recs, members);
    radius = std::max(radius, radius_bound(int(n), links[f]));
  }
  constexpr int grid_points = 11;
  constexpr double fine_step = 0.01;
  const double reach = ((grid_points + 1) / 2 - 1) * fine_step;  // fine_grid_centre - 1 steps
  double grid_end = 0.3, p_true = true_p;
  if (lines && (grid_end + reach) * radius > 0.9) {
    // Keep the smallest eigenvalue of I + p L at 0.1 or more over the reach; the true p sits
    // halfway to the coarse end, so that starting values up to twice the truth stay inside.
    grid_end = std::floor(100.0 * (0.9 / radius - reach)) / 100.0;
    p_true = std::floor(100.0 * grid_end / 2.0) / 100.0;
    if (p_true < 0.01) {
      std::cerr << "simulate: families too closely linked for a grid (radius " << radius << ")\n";
      return 2;
    }
  }

  // The correlated part of each family (tav: the family effect on top of an independent
  // residual; ro: the residual itself), in family order; then the rest group's independent one.
  const double corr_var = tav ? true_R : true_s2e;
  std::vector<double> m;
  std::vector<char> in_rest(n_rec, 0);
  for (std::int32_t j : fl.records[fl.n_families]) in_rest[j] = 1;
  for (std::int32_t f = 1; f < fl.n_families; ++f) {
    const auto& members = fl.records[f];
    const int n = int(members.size());
    m.assign(std::size_t(n) * n, 0.0);
    for (int a = 0; a < n; ++a) m[a * n + a] = 1.0;
    for (auto [a, b] : links[f]) m[a * n + b] = m[b * n + a] = p_true;
    cholesky(m, n);
    std::vector<double> z(n);
    for (auto& v : z) v = r.normal();
    for (int a = 0; a < n; ++a) {
      double e = 0.0;
      for (int k = 0; k <= a; ++k) e += m[a * n + k] * z[k];
      recs[members[a]].y += std::sqrt(corr_var) * e;
    }
  }
  for (std::int32_t j = 0; j < n_rec; ++j) {
    record& q = recs[j];
    if (in_rest[j]) q.y += std::sqrt(corr_var) * r.normal();
    if (tav) q.y += std::sqrt(true_s2e) * r.normal();
  }

  // Capacity: bounds on the distinct positions each store receives. Data part: for every ordered
  // pair of effects at most min(records, levels x levels) positions (ro couples the records of a
  // family, so its pairs grow with the square of the family size); pedigree part: the member and
  // its parents, both triangles for the relationship store.
  std::vector<std::int64_t> levels = {2, n_hy, 2, 2, n_pen};
  if (tav) levels.push_back(n_rec);
  levels.push_back(n_ped);
  levels.push_back(n_ped);
  const std::int64_t n_eff = std::int64_t(levels.size());
  std::int64_t data_pairs = 0;
  for (std::int64_t i = 0; i < n_eff; ++i)
    for (std::int64_t k = 0; k < n_eff; ++k)
      data_pairs += std::min<std::int64_t>(n_rec, levels[i] * levels[k]);
  if (!tav && !lines) data_pairs += family_pairs * 2 * n_eff * n_eff;
  if (!tav && lines) {
    // Long families make that bound grow too fast: a family couples at most the ordered pairs
    // of the distinct equations of its records (category twice, for the covariate nested in it;
    // herd-year, sex, pen, animal, known dam). The rest group couples only its linked pairs.
    std::vector<std::int32_t> seen_hy(n_hy + 1, 0), seen_pen(n_pen + 1, 0), seen_dam(n_ped + 1, 0);
    auto first_time = [](std::vector<std::int32_t>& seen, std::int32_t v, std::int32_t f) {
      if (seen[v] == f) return 0;
      seen[v] = f;
      return 1;
    };
    for (std::int32_t f = 1; f < fl.n_families; ++f) {
      std::int64_t distinct = 0;
      bool category[3] = {false, false, false}, sex[3] = {false, false, false};
      for (std::int32_t j : fl.records[f]) {
        const record& q = recs[j];
        if (!category[q.category]) distinct += 2;
        if (!sex[q.sex]) distinct += 1;
        category[q.category] = sex[q.sex] = true;
        distinct += first_time(seen_hy, q.hy, f) + first_time(seen_pen, q.pen, f) + 1;
        if (q.dam != 0) distinct += first_time(seen_dam, q.dam, f);
      }
      data_pairs += distinct * distinct;
    }
    for (std::int32_t j : fl.records[fl.n_families]) {
      const std::int32_t d = recs[j].dam;
      if (recorded(d) && in_rest[d - first_rec]) data_pairs += 2 * n_eff * n_eff;
    }
  }
  std::int64_t n_eq = 0;
  for (auto l : levels) n_eq += l;
  const std::int64_t relationship = n_ped + 2 * ped.known_parents + 2 * ped.both_known;
  const std::int64_t pedigree_upper = 4 * relationship;  // the direct-maternal block, upper part
  std::int64_t upper = (data_pairs + n_eq) / 2 + pedigree_upper + n_pen + (tav ? family_pairs : 0);
  std::int64_t nz = std::max(upper, tav ? data_pairs : upper);
  nz = std::max<std::int64_t>(nz, relationship * (tav ? 5 : 10) + 10);
  nz = nz + nz / 50 + 1000;
  if (nz > 2000000000) { std::cerr << "simulate: NZ above the 32-bit range\n"; return 2; }

  // ped.txt
  {
    out_file f("ped.txt");
    for (std::int32_t x = 1; x <= n_ped; ++x) f.num(x).num(ped.sire[x]).num(ped.dam[x]).end();
  }
  // dat.txt
  {
    out_file f("dat.txt");
    for (const record& q : recs) {
      f.num(q.category).num(q.hy).num(q.sex).real(q.weight).num(q.pen);
      f.num(q.animal).num(q.dam).real(q.y).end();
    }
  }
  char cubes[32];
  std::snprintf(cubes, sizeof cubes, "%.3e", sizes.cubes);
  // param.txt
  {
    out_file f("param.txt");
    f.put(std::string("SIMULATED RUN PARAMETERS for ") + (tav ? "zumek_tav" : "zumek_ro"));
    f.put("true values: S2E0 " + std::to_string(true_s2e) + " p_PAR " + std::to_string(p_true) +
          " pen " + std::to_string(true_pen) + (tav ? " R " + std::to_string(true_R) : "") +
          " G " + std::to_string(true_g11) + " " + std::to_string(true_g12) + " " +
          std::to_string(true_g22));
    if (lines)
      f.put("maternal lines: families (rest group included) " + std::to_string(sizes.families) +
            ", largest " + std::to_string(sizes.largest) + ", 90th percentile " +
            std::to_string(sizes.p90) + ", median " + std::to_string(sizes.median) +
            ", sum of cubes " + cubes + ", rest group " + std::to_string(sizes.rest));
    else
      f.put("families (rest group included) " + std::to_string(sizes.families) + ", largest " +
            std::to_string(sizes.largest));
    for (int i = 4; i <= 14; ++i) f.put("-");
    f.num(std::int64_t(seed % 2000000000) + 1).text("seed").end();
    f.num(rounds).text("rounds").end();
    f.num(nz).text("NZ").end();
    f.num(n_ped).text("pedigree members").end();
    f.num(n_rec).text("records").end();
    f.num(n_eff).text("effects").end();
    for (int i = 21; i <= 25; ++i) f.put("-");
    auto row = [&](std::vector<std::int64_t> v, const char* what) {
      for (auto x : v) f.num(x);
      f.text(what).end();
    };
    if (tav) {
      row({0, 0, 0, 1, 0, 0, 0, 0}, "NEST");
      row(levels, "NLEV");
      row({0, 0, 0, 0, 1, 3, 2, 2}, "TYPO");
      row({0, 0, 0, 1, 0, 0, 0, 0}, "fixed_effect_type");
      row({0, 0, 0, 0, 1, 1, 2, 0}, "CORR");
      row({0, 1, 1, 0, 0, 0, 0, 0}, "drop_last_level");
    } else {
      row({0, 0, 0, 1, 0, 0, 0}, "NEST");
      row(levels, "NLEV");
      row({0, 0, 0, 0, 1, 2, 2}, "TYPO");
      row({0, 0, 0, 1, 0, 0, 0}, "fixed_effect_type");
      row({0, 0, 0, 0, 1, 2, 0}, "CORR");
      row({0, 1, 1, 0, 0, 0, 0}, "drop_last_level");
    }
    for (int i = 32; i <= 36; ++i) f.put("-");
    f.real(tav ? true_s2e : true_s2e * start).text("S2E0").end();  // fixed in zumek_tav
    f.real(p_true * start).text("p_PAR").end();
    f.real(true_pen * start).text("pen variance").end();
    if (tav) f.real(true_R * start).text("R").end();
    f.real(true_g11 * start).text("direct variance").end();
    f.real(true_g12 * start).text("direct-maternal covariance").end();
    f.real(true_g22 * start).text("maternal variance").end();
    f.put("-");
    f.put("-");
    f.num(4).text("prior df").end();
    f.num(4).text("prior df").end();
    f.num(4).text("prior df").end();
    if (tav) f.num(4).text("prior df").end();
    f.put("-");
    f.put("-");
    f.num(grid_points).text("grid points").end();
    f.real(-grid_end).real(grid_end).text("coarse grid").end();
    f.real(fine_step).text("fine grid step").end();
    for (int i = 0; i < 4; ++i) f.put("-");
    f.put("T write solutions");
  }
  std::cout << "simulate: " << program << " records " << n_rec << " members " << n_ped
            << " families " << sizes.families << " largest " << sizes.largest << " p90 "
            << sizes.p90 << " median " << sizes.median << " cubes " << cubes << " rest "
            << sizes.rest << " radius " << std::fixed << std::setprecision(3) << radius
            << " grid " << std::setprecision(2) << grid_end << " p " << p_true << " NZ " << nz
            << "\n";
  return 0;
}

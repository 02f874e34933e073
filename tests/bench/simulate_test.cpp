// The data generator of the benchmark: the herd and mixed layouts write the same files as before
// the lines layout came; the lines layout's families and size figures are those the programs
// form (checked with the programs' own family routine and against their console), every family
// stays positive definite over the whole reach of the fine grid, and both programs run through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/maternal_families.hpp"
#include "numeric/sym_ginverse.hpp"
#include "tests/e2e/simulated_data.hpp"
#include "tests/support/e2e.hpp"

using namespace testing_support;

namespace {

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

struct expected_file {
  const char* name;
  std::uint64_t hash;
  std::size_t size;
};

// Hashes and sizes of the files written before the lines layout existed.
void expect_files(const std::filesystem::path& dir, const std::vector<expected_file>& files) {
  for (const auto& f : files) {
    const std::string text = read_file(dir / f.name);
    EXPECT_EQ(text.size(), f.size) << f.name;
    EXPECT_EQ(fnv1a(text), f.hash) << f.name;
  }
}

// The summary line's "word value" pairs after "simulate: <program>".
std::map<std::string, std::string> summary(const std::filesystem::path& dir) {
  std::istringstream in(read_file(dir / "simulate.txt"));
  std::string word, program, value;
  in >> word >> program;
  std::map<std::string, std::string> fields;
  while (in >> word >> value) fields[word] = value;
  return fields;
}

struct data_record {
  double head, animal, dam;
};

// dat.txt of the generator: category, herd-year, sex, weight, pen, animal, dam, observation.
std::vector<data_record> read_data(const std::filesystem::path& dir) {
  std::istringstream in(read_file(dir / "dat.txt"));
  std::vector<data_record> recs;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    double v[8];
    for (double& x : v) f >> x;
    if (!f) break;
    recs.push_back({v[0], v[5], v[6]});
  }
  return recs;
}

// The line of param.txt at a 1-based position.
std::string param_line(const std::filesystem::path& dir, int position) {
  std::istringstream in(read_file(dir / "param.txt"));
  std::string line;
  for (int i = 0; i < position; ++i) std::getline(in, line);
  return line;
}

struct lines_data {
  std::filesystem::path dir;
  std::vector<data_record> recs;
  rt::vec1<std::int32_t> family;
  std::int32_t n_families = 0;
};

lines_data generate_lines(const std::string& program, const std::string& name, int records,
                          int members, int seed) {
  lines_data d;
  d.dir = scratch_dir(name);
  simulated::generate(d.dir, program, records, members, seed, 6, 1.0, "lines");
  d.recs = read_data(d.dir);
  const double* base = d.recs.empty() ? nullptr : &d.recs[0].head;
  num::value_column head{base, 3}, animal{base + 1, 3}, dam{base + 2, 3};
  d.n_families = num::form_maternal_families(static_cast<std::int32_t>(d.recs.size()), head,
                                             animal, dam, d.family);
  return d;
}

}  // namespace

TEST(SimulateLayouts, HerdLayoutWritesTheSameFilesAsBefore) {
  const auto dir = scratch_dir("simulate_herds_tav");
  simulated::generate(dir, "tav", 2000, 2600, 31, 12);
  expect_files(dir, {{"param.txt", 0xfccd664ebaa89097ULL, 780},
                     {"dat.txt", 0xdba71136df802f40ULL, 66448},
                     {"ped.txt", 0x19cbc2b4aa09f2c0ULL, 36009}});
  const auto ro = scratch_dir("simulate_herds_ro");
  simulated::generate(ro, "ro", 2000, 2600, 31, 12);
  expect_files(ro, {{"param.txt", 0x8c53bf5baf76ddecULL, 733},
                    {"dat.txt", 0x3c2b212b491f6c6dULL, 66476},
                    {"ped.txt", 0x19cbc2b4aa09f2c0ULL, 36009}});
}

TEST(SimulateLayouts, MixedLayoutWritesTheSameFilesAsBefore) {
  const auto dir = scratch_dir("simulate_mixed_ro");
  simulated::generate(dir, "ro", 4000, 5000, 101, 30, 1.3, "mixed");
  expect_files(dir, {{"param.txt", 0x0c853e46ce720d38ULL, 735},
                     {"dat.txt", 0x765bfa3742e8f729ULL, 136072},
                     {"ped.txt", 0xa1fd9910cee6fc7dULL, 72608}});
}

TEST(SimulateLayouts, UnknownLayoutIsRefused) {
  const auto dir = scratch_dir("simulate_unknown_layout");
  const std::string cmd = "cd '" + dir.string() + "' && '" SIMULATE_BIN
                          "' tav 2000 2600 31 12 1 pedigrees >out.txt 2>err.txt";
  EXPECT_NE(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(dir / "err.txt"), "simulate: layout must be herds, mixed or lines\n");
}

// The summary line and param.txt give the families and figures that the programs' own routine
// finds in dat.txt, computed here from its grouping.
TEST(SimulateLines, FamilyFiguresAreThoseOfTheProgramsGrouping) {
  const lines_data d = generate_lines("tav", "simulate_lines_figures", 4000, 5000, 12345);
  ASSERT_EQ(d.recs.size(), 4000u);
  std::vector<std::int64_t> size(d.n_families + 1, 0);
  for (std::int32_t j = 1; j <= d.family.size(); ++j) ++size[d.family(j)];
  const std::int64_t rest = size[d.n_families];
  std::vector<std::int64_t> n(size.begin() + 1, size.end() - 1);
  std::sort(n.begin(), n.end());
  ASSERT_GT(n.size(), 100u);
  double cubes = 0.0;
  for (auto v : n) cubes += double(v) * double(v) * double(v);
  const std::int64_t p90 = n[(n.size() * 90 + 99) / 100 - 1];
  const std::int64_t median = n[(n.size() * 50 + 99) / 100 - 1];

  auto s = summary(d.dir);
  EXPECT_EQ(s["families"], std::to_string(d.n_families));
  EXPECT_EQ(s["largest"], std::to_string(n.back()));
  EXPECT_EQ(s["p90"], std::to_string(p90));
  EXPECT_EQ(s["median"], std::to_string(median));
  EXPECT_EQ(s["rest"], std::to_string(rest));
  char c[32];
  std::snprintf(c, sizeof c, "%.3e", cubes);
  EXPECT_EQ(s["cubes"], c);
  EXPECT_EQ(param_line(d.dir, 3),
            "maternal lines: families (rest group included) " + std::to_string(d.n_families) +
                ", largest " + std::to_string(n.back()) + ", 90th percentile " +
                std::to_string(p90) + ", median " + std::to_string(median) + ", sum of cubes " +
                c + ", rest group " + std::to_string(rest) + "\r");

  // Female lines chain over generations: a family holds several heads, and most records with
  // a recorded dam sit in her family.
  EXPECT_GT(n.back(), 20);
  EXPECT_GE(median, 4);
  // No record of the rest group names a record of the rest group as its dam (so zumek_ro's rest
  // group has no linked pair), and every record whose dam has a record is in her family.
  std::map<double, std::int32_t> position;
  for (std::int32_t j = 1; j <= d.family.size(); ++j) position[d.recs[j - 1].animal] = j;
  for (std::int32_t j = 1; j <= d.family.size(); ++j) {
    auto it = position.find(d.recs[j - 1].dam);
    if (it == position.end()) continue;
    EXPECT_EQ(d.family(j), d.family(it->second)) << "record " << j;
    EXPECT_NE(d.family(j), d.n_families) << "record " << j;
    EXPECT_EQ(d.recs[it->second - 1].head, 2.0) << "record " << it->second;
  }
}

// Every family's I + p L, L its links as the programs find them, keeps a full rank in the
// programs' inversion at both ends of the fine grid's reach: the coarse ends plus five fine
// steps. The true p lies inside the coarse grid.
TEST(SimulateLines, EveryFamilyStaysPositiveDefiniteOverTheGridsReach) {
  const lines_data d = generate_lines("ro", "simulate_lines_grid", 4000, 5000, 7);
  // ro's param.txt: line 50 grid points, 51 coarse ends, 52 fine step; line 38 p_PAR.
  double lo = 0, hi = 0, step = 0, p_par = 0;
  int points = 0;
  std::istringstream(param_line(d.dir, 50)) >> points;
  std::istringstream(param_line(d.dir, 51)) >> lo >> hi;
  std::istringstream(param_line(d.dir, 52)) >> step;
  std::istringstream(param_line(d.dir, 38)) >> p_par;
  ASSERT_EQ(points, 11);
  EXPECT_EQ(step, 0.01);
  EXPECT_EQ(lo, -hi);
  EXPECT_GT(hi, 0.05);
  EXPECT_LT(hi, 0.3);  // these families need a narrower grid than -0.3 .. 0.3
  EXPECT_GT(p_par, 0.0);
  EXPECT_LE(2.0 * p_par, hi + 1e-12);
  const double reach = hi + ((points + 1) / 2 - 1) * step;

  rt::vec1<std::int32_t> start, order;
  num::list_family_records(static_cast<std::int32_t>(d.recs.size()), d.family, d.n_families,
                           start, order);
  std::int32_t linked_families = 0;
  for (std::int32_t f = 1; f < d.n_families; ++f) {
    const std::int32_t n = start(f + 1) - start(f);
    std::vector<std::pair<int, int>> links;
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b)
        if (d.recs[order(start(f) + a) - 1].animal == d.recs[order(start(f) + b) - 1].dam)
          links.push_back({a, b});
    if (links.size() == std::size_t(n) - 1) ++linked_families;
    for (double p : {-reach, reach}) {
      std::vector<double> m(std::size_t(n) * n, 0.0);
      for (int a = 0; a < n; ++a) m[a * n + a] = 1.0;
      for (auto [a, b] : links) m[a * n + b] = m[b * n + a] = p;
      std::int32_t rank = 0;
      num::sym_ginverse(m.data(), n, n, 1.0E-12, rank);
      ASSERT_EQ(rank, n) << "family " << f << " at p = " << p;
    }
  }
  // Each family is one tree: a link for every record but the first.
  EXPECT_EQ(linked_families, d.n_families - 1);
}

// Both programs run through on lines data; their family counts are the generator's.
TEST(SimulateLines, BothProgramsRunThroughWithTheGeneratorsFamilies) {
  for (const std::string program : {"tav", "ro"}) {
    const lines_data d = generate_lines(program, "simulate_lines_run_" + program, 3000, 3800, 19);
    const run_result r = run_in(d.dir, program == "tav" ? ZUMEK_TAV_BIN : ZUMEK_RO_BIN);
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    EXPECT_EQ(r.err, "PROGRAM TERMINATED.\r\n") << program;
    const std::string families = summary(d.dir)["families"];
    char line[64];
    if (program == "tav")
      std::snprintf(line, sizeof line, "\n No. MATERNAL FAMILIES: %4s\r\n", families.c_str());
    else
      std::snprintf(line, sizeof line, "\n    NUMBER OF BLOCKS:%12s\r\n", families.c_str());
    EXPECT_NE(r.out.find(line), std::string::npos) << program << " lacks: " << line;
  }
}

// The programs against their comparison builds, on generated data sets of a few thousand
// records in herds and in maternal lines: the comparison builds invert every family on its own
// with the plain routine (the programs share one inversion among families of equal link
// structure and invert in vector lanes), order the equations by the plain list walks, factor
// with the plain loop and reorder in place, and zumek_tav's reads the sample in equation order
// (the program reads its pedigree block in pairs). Console, chain and solutions files must be
// byte-identical, for both programs, and so must a stop on a family matrix that is not
// positive definite.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/simulated_data.hpp"
#include "tests/support/e2e.hpp"

using namespace testing_support;

namespace {

struct outputs {
  run_result run;
  std::string chain, solutions;
};

// Generates a data set (layout "herds" or "lines") and runs the program or its comparison build
// on it. grid, when not empty, replaces the coarse grid line of "param.txt".
outputs run_generated(const std::string& program, const std::string& name, bool literal,
                      const std::string& layout = "herds", const std::string& grid = "") {
  const auto dir = scratch_dir(name);
  // Starting values away from the truth so that p_PAR and the variances move in the rounds.
  simulated::generate(dir, program, 3000, 3800, 47, 15, 1.4, layout);
  if (!grid.empty()) {
    // The coarse grid stands on line 53 of zumek_tav's file and on line 51 of zumek_ro's.
    const int grid_line = program == "tav" ? 53 : 51;
    std::string text = read_file(dir / "param.txt"), out;
    std::size_t p = 0;
    for (int line = 1; p < text.size(); ++line) {
      const std::size_t end = text.find('\n', p) + 1;
      out += line == grid_line ? grid + "\r\n" : text.substr(p, end - p);
      p = end;
    }
    write_file(dir / "param.txt", out);
  }
  const std::string binary = program == "tav" ? (literal ? ZUMEK_TAV_LITERAL_ROUNDS_BIN : ZUMEK_TAV_BIN)
                                              : (literal ? ZUMEK_RO_LITERAL_ROUNDS_BIN : ZUMEK_RO_BIN);
  outputs o;
  o.run = run_in(dir, binary);
  o.chain = read_file(dir / (program == "tav" ? "CVC_CHAIN.txt" : "CVC-CHAIN.txt"));
  o.solutions = read_file(dir / (program == "tav" ? "ZUMEK TEST - SOLS.txt" : "SOLUTIONS.txt"));
  return o;
}

void expect_same(const std::string& program, const std::string& layout = "herds") {
  const outputs shared = run_generated(program, "shared_inverses_" + layout + "_" + program, false, layout);
  const outputs literal = run_generated(program, "literal_inverses_" + layout + "_" + program, true, layout);
  ASSERT_EQ(shared.run.status, 0) << shared.run.err;
  ASSERT_EQ(literal.run.status, 0) << literal.run.err;
  EXPECT_EQ(shared.run.out, literal.run.out);
  EXPECT_EQ(shared.run.err, literal.run.err);
  ASSERT_FALSE(shared.chain.empty());
  EXPECT_EQ(shared.chain, literal.chain);
  ASSERT_FALSE(shared.solutions.empty());
  EXPECT_EQ(shared.solutions, literal.solutions);
  // The chain must show p_PAR moving, or the grid draw was not exercised.
  const auto rows = simulated::chain_from_text(shared.chain);
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_NE(rows[1][1], rows[14][1]);
}

// A coarse grid that reaches past where the families' matrices stay positive definite: both
// builds stop in round 1 on the same family at the same grid point, with the same lines.
void expect_same_stop(const std::string& program) {
  const std::string grid = "-0.1 0.9    coarse grid";
  const outputs shared = run_generated(program, "shared_stop_" + program, false, "lines", grid);
  const outputs literal = run_generated(program, "literal_stop_" + program, true, "lines", grid);
  EXPECT_EQ(shared.run.status, 1);
  EXPECT_EQ(literal.run.status, 1);
  EXPECT_EQ(shared.run.out, literal.run.out);
  EXPECT_EQ(shared.run.err, literal.run.err);
  EXPECT_EQ(shared.chain, literal.chain);
  // The stop names a family and a grid point inside the grid, not its first point.
  const std::string& out = shared.run.out;
  const std::size_t at = out.find("FATAL ERROR: RINV FOR FAMILY ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string line = out.substr(at, out.find('\r', at) - at);
  EXPECT_EQ(line.find(", GRIDD 1,"), std::string::npos) << line;
  EXPECT_NE(line.find(", IS NOT POSITIVE DEFINITE."), std::string::npos) << line;
  const std::string close = " -----------\r\n \r\n";   // the message is the run's last lines
  ASSERT_GE(out.size(), close.size());
  EXPECT_EQ(out.substr(out.size() - close.size()), close);
}

}  // namespace

TEST(SharedFamilyInverses, TavGivesTheFilesOfTheLiteralRounds) { expect_same("tav"); }

TEST(SharedFamilyInverses, RoGivesTheFilesOfTheLiteralRounds) { expect_same("ro"); }

// Female lines chained over generations: families of tens of records, each inverted on its own
// in lanes at every grid point and beside families of its size at one p.
TEST(SharedFamilyInverses, TavOnMaternalLinesGivesTheFilesOfTheLiteralRounds) {
  expect_same("tav", "lines");
}

TEST(SharedFamilyInverses, RoOnMaternalLinesGivesTheFilesOfTheLiteralRounds) {
  expect_same("ro", "lines");
}

TEST(SharedFamilyInverses, TavStopsOnTheFamilyAndGridPointOfTheLiteralRounds) {
  expect_same_stop("tav");
}

TEST(SharedFamilyInverses, RoStopsOnTheFamilyAndGridPointOfTheLiteralRounds) {
  expect_same_stop("ro");
}

// Input that the programs take in their own way, run end to end on both programs:
// - a parent number above the pedigree: reported and cleared;
// - a negative number of rounds: no round;
// - the seeds whose congruential word steps to 0: a stream of their own;
// - empty values and slashes in every input file: values that cannot be converted;
// - a level out of range: the message names the record's line in "dat.txt" and its value there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/e2e.hpp"
#include "tests/support/small_inputs.hpp"

using namespace testing_support;
using namespace small_inputs;
namespace fs = std::filesystem;

namespace {

const prog both[] = {prog::tav, prog::ro};

const char* tag(prog p) { return p == prog::tav ? "tav" : "ro"; }
const char* chain_file(prog p) { return p == prog::tav ? "CVC_CHAIN.txt" : "CVC-CHAIN.txt"; }
const char* solutions_file(prog p) {
  return p == prog::tav ? "ZUMEK TEST - SOLS.txt" : "SOLUTIONS.txt";
}
const char* program_name(prog p) { return p == prog::tav ? "zumek_tav" : "zumek_ro"; }

struct inputs {
  std::map<int, std::string> param;   // lines of "param.txt" replaced
  std::string dat;                    // "" = the valid file
  std::string ped;                    // "" = the valid file
};

struct run {
  fs::path dir;
  run_result r;
  std::string file(const char* name) const { return read_file(dir / name); }
};

run run_program(prog p, const std::string& name, const inputs& in) {
  run x;
  x.dir = scratch_dir(std::string("rules_") + tag(p) + "_" + name);
  write_file(x.dir / "param.txt", param_text(p, in.param));
  write_file(x.dir / "dat.txt", !in.dat.empty() ? in.dat : p == prog::tav ? tav_dat : ro_dat);
  write_file(x.dir / "ped.txt", !in.ped.empty() ? in.ped : ped);
  x.r = run_in(x.dir, p == prog::tav ? ZUMEK_TAV_BIN : ZUMEK_RO_BIN);
  return x;
}

// The console of either program up to the point where it reads "dat.txt".
std::string console_to_data_step(prog p) {
  return p == prog::tav ? crlf(" ----------------------\n PROGRAM ZUMEK_TAV v3.0\n"
                               " ----------------------\n \n"
                               " PARAMETER FILE SUCCESFULLY READ. START EXECUTION...\n \n \n"
                               " STEP 1. INITIALIZATION.\n \n")
                        : crlf(" ---------------------\n PROGRAM ZUMEK_RO v1.1\n"
                               " ---------------------\n \n"
                               " PARAMETER FILE SUCCESFULLY READ. START EXECUTION...\n \n"
                               " STEP 1. INITIALIZATION.\n \n");
}

void expect_same_outputs(prog p, const run& a, const run& b, const std::string& what) {
  for (const char* f : {chain_file(p), solutions_file(p), "DAT1.sal"}) {
    ASSERT_TRUE(fs::exists(a.dir / f)) << tag(p) << " " << what << " " << f;
    EXPECT_EQ(b.file(f), a.file(f)) << tag(p) << " " << what << " " << f;
  }
}

}  // namespace

// ---------------------------------------------------------------- a parent above the pedigree

// Member 4 names sire 6 and member 5 dam 300 in a pedigree of 5: both parents are above their
// members, so both go to "ERROR FILE.txt", are cleared, and the run ends normally with the
// warning. Its chain and solutions are those of the pedigree with these parents written as 0.
TEST(InputRules, ParentAbovePedigreeIsReportedAndCleared) {
  for (prog p : both) {
    const run x = run_program(p, "parent_above", {{}, "", "1 0 0\n2 0 0\n3 1 2\n4 6 3\n5 1 300\n"});
    EXPECT_EQ(x.r.status, 0) << tag(p) << x.r.out;
    EXPECT_EQ(x.r.err, "PROGRAM TERMINATED.\r\n") << tag(p);
    EXPECT_NE(x.r.out.find(crlf(pedigree_warning)), std::string::npos) << tag(p) << x.r.out;
    EXPECT_EQ(x.file("ERROR FILE.txt"),
              crlf(error_file_head +
                   "      4  INDIVIDUAL ID IS LOWER THAN ITS SIRE\n"
                   "      5  INDIVIDUAL ID IS LOWER THAN ITS DAM\n"))
        << tag(p);

    const run zeros =
        run_program(p, "parent_zero", {{}, "", "1 0 0\n2 0 0\n3 1 2\n4 0 3\n5 1 0\n"});
    ASSERT_EQ(zeros.r.status, 0) << tag(p) << zeros.r.out;
    EXPECT_EQ(zeros.r.out.find("BEWARE!"), std::string::npos) << tag(p);
    expect_same_outputs(p, zeros, x, "parent above the pedigree");
  }
}

// ---------------------------------------------------------------- a negative number of rounds

// -3 rounds run no round, as 0 does: no progress line, an empty chain file, the solutions file
// and the normal end; console and every file as in the run of 0 rounds.
TEST(InputRules, NegativeNumberOfRoundsRunsNoRound) {
  for (prog p : both) {
    const run x = run_program(p, "rounds_negative", {{{16, "-3           rounds"}}, "", ""});
    EXPECT_EQ(x.r.status, 0) << tag(p) << x.r.out << x.r.err;
    EXPECT_EQ(x.r.err, "PROGRAM TERMINATED.\r\n") << tag(p);
    EXPECT_EQ(x.r.out.find("TH ITERATION"), std::string::npos) << tag(p);
    ASSERT_TRUE(fs::exists(x.dir / chain_file(p))) << tag(p);
    EXPECT_EQ(x.file(chain_file(p)), "") << tag(p);
    ASSERT_TRUE(fs::exists(x.dir / solutions_file(p))) << tag(p);
    EXPECT_EQ(x.file(solutions_file(p)).rfind("++++++++++++++\r\nSOLUTIONS FILE\r\n", 0), 0u)
        << tag(p);

    const run zero = run_program(p, "rounds_zero", {{{16, "0"}}, "", ""});
    ASSERT_EQ(zero.r.status, 0) << tag(p);
    EXPECT_EQ(x.r.out, zero.r.out) << tag(p);
    expect_same_outputs(p, zero, x, "negative rounds");
  }
}

// ---------------------------------------------------------------- seeds

// 1258593648 and -1258593648 seed the generator alike (its congruential word steps to 0 at once
// and the xorshift word carries the stream): both runs end normally with the same chain, which
// differs from that of another seed.
TEST(InputRules, SeedsThatLockTheCongruentialWordRunAndAgree) {
  for (prog p : both) {
    const run plus = run_program(p, "seed_lock", {{{15, "1258593648"}}, "", ""});
    const run minus = run_program(p, "seed_lock_negative", {{{15, "-1258593648"}}, "", ""});
    const run other = run_program(p, "seed_lock_other", {{{15, "1258593649"}}, "", ""});
    for (const run* x : {&plus, &minus, &other}) {
      EXPECT_EQ(x->r.status, 0) << tag(p) << x->r.out << x->r.err;
      EXPECT_EQ(x->r.err, "PROGRAM TERMINATED.\r\n") << tag(p);
    }
    const std::string chain = plus.file(chain_file(p));
    EXPECT_EQ(std::count(chain.begin(), chain.end(), '\n'), 3) << tag(p);   // one line a round
    EXPECT_EQ(minus.file(chain_file(p)), chain) << tag(p);
    EXPECT_EQ(minus.r.out, plus.r.out) << tag(p);
    EXPECT_NE(other.file(chain_file(p)), chain) << tag(p);
  }
}

// |seed| + 1 does not fit 32 bits: refused before anything else is read.
TEST(InputRules, SeedsWhoseSuccessorOverflowsAreRefused) {
  for (prog p : both) {
    int k = 0;
    for (const char* seed : {"2147483647", "-2147483647", "-2147483648"}) {
      const run x = run_program(p, "seed_refused_" + std::to_string(++k), {{{15, seed}}, "", ""});
      EXPECT_EQ(x.r.status, 1) << tag(p) << " " << seed;
      EXPECT_EQ(x.r.err,
                "PLEASE, SET ANOTHER SEED (LINE 15): THIS ONE CANNOT START THE RANDOM GENERATOR. "
                "PROGRAM TERMINATED.\r\n")
          << tag(p) << " " << seed;
      EXPECT_FALSE(fs::exists(x.dir / chain_file(p))) << tag(p) << " " << seed;
    }
  }
}

// ---------------------------------------------------------------- empty values and slashes

// In "dat.txt" the data step tests the read's status: an empty value or a slash is its error
// 59, named with the record's index.
TEST(InputRules, EmptyValueOrSlashInTheDataFileStopsTheDataStep) {
  struct one_case {
    prog p;
    const char* dat;
    int index;
  };
  const one_case cases[] = {
      {prog::tav, "2 1 1 0 10.5\n1 2 4 1 11.0\n1,,5 1 9.75\n1 4 2 0 12.25\n", 3},
      {prog::tav, "2,1,1,0,10.5\n1, ,2,4,1,11.0\n1 3 5 1 9.75\n1 4 2 0 12.25\n", 2},
      {prog::tav, "2 1 1 0 10.5\n1 2 4 1 /\n1 3 5 1 9.75\n1 4 2 0 12.25\n", 2},
      {prog::tav, ",2 1 1 0 10.5\n1 2 4 1 11.0\n1 3 5 1 9.75\n1 4 2 0 12.25\n", 1},
      {prog::ro, "2 1 1 3 1 10.5\n1,,2 4 3 11.0\n1 1 3 5 3 9.75\n1 2 4 2 0 12.25\n", 2},
      {prog::ro, "2 1 1 3 1 10.5\n1 2 2 4 3 11.0\n1 1 3 5 3 9.75\n1,\t,2 4 2 0 12.25\n", 4},
      {prog::ro, "2 1 1 3 1 10.5\n1 2 2 4 3 11.0\n1 1 / 3 5 3 9.75\n1 2 4 2 0 12.25\n", 3},
      // The comma that ends line 1 and the one that opens line 2 have no value between them.
      {prog::ro, "2 1 1,\n,3 1 10.5\n1 2 2 4 3 11.0\n1 1 3 5 3 9.75\n1 2 4 2 0 12.25\n", 1},
  };
  int k = 0;
  for (const one_case& c : cases) {
    const run x = run_program(c.p, "empty_dat_" + std::to_string(++k), {{}, c.dat, ""});
    char line[64];
    std::snprintf(line, sizeof line, " BEWARE! ERROR          59  IN LINE %11d\n \n", c.index);
    EXPECT_EQ(x.r.status, 1) << c.dat;
    EXPECT_EQ(x.r.out, console_to_data_step(c.p) + crlf(line)) << c.dat;
    EXPECT_EQ(x.r.err, "FATAL ERROR: EXECUTION STOPPED\r\n") << c.dat;
  }
}

// In "param.txt" and "ped.txt" nothing tests the read: the run-time error line, status 59,
// names the unit, the file, the line and the text that cannot be converted.
TEST(InputRules, EmptyValueOrSlashInParametersOrPedigreeIsARunTimeError) {
  struct one_case {
    prog p;
    std::map<int, std::string> param;
    const char* ped;
    int unit;
    const char* file;
    int line;
    const char* value;
  };
  const std::vector<one_case> cases = {
      {prog::tav, {{27, "3,,4 4 5 5"}}, "", 37, "param.txt", 27, ",,"},
      {prog::tav, {{53, "-0.5, ,0.5"}}, "", 37, "param.txt", 53, ", ,"},
      {prog::tav, {{26, "0 0 / 0 0"}}, "", 37, "param.txt", 26, "/"},
      {prog::tav, {{16, ", 3"}}, "", 37, "param.txt", 16, ","},
      {prog::ro, {{27, "3,2,,4 5 5"}}, "", 37, "param.txt", 27, ",,"},
      {prog::ro, {{51, "-0.5 /"}}, "", 37, "param.txt", 51, "/"},
      {prog::ro, {{30, "0,\t,1 2 0"}}, "", 37, "param.txt", 30, ",\t,"},
      {prog::tav, {}, "1 0 0\n2 0 0\n3,,2\n4 1 3\n5 1 3\n", 2, "ped.txt", 3, ",,"},
      {prog::tav, {}, "1 0 0\n2 0 0\n3 1 2\n4 1 /\n5 1 3\n", 2, "ped.txt", 4, "/"},
      {prog::ro, {}, "1 0 0\n2, ,0\n3 1 2\n4 1 3\n5 1 3\n", 2, "ped.txt", 2, ", ,"},
      {prog::ro, {}, "1 0 0\n2 0 0\n3 1 2\n4 1 3\n5 /\n", 2, "ped.txt", 5, "/"},
  };
  int k = 0;
  for (const one_case& c : cases) {
    const run x = run_program(c.p, "empty_param_ped_" + std::to_string(++k), {c.param, "", c.ped});
    EXPECT_EQ(x.r.status, 59) << c.file << " " << c.line << x.r.out;
    EXPECT_EQ(x.r.err, std::string(program_name(c.p)) +
                           ": severe (59): bad value during read, unit " + std::to_string(c.unit) +
                           ", file " + (fs::canonical(x.dir) / c.file).string() + ", line " +
                           std::to_string(c.line) + ", value '" + c.value + "'\r\n");
  }
}

// A comma with blanks or a tab after it is one separator, in every file: the run is the run of
// the plain files, console and files byte for byte.
TEST(InputRules, CommaWithBlanksIsOneSeparator) {
  for (prog p : both) {
    const run plain = run_program(p, "commas_plain", {});
    ASSERT_EQ(plain.r.status, 0) << tag(p) << plain.r.out;
    inputs with_commas;
    if (p == prog::tav) with_commas.param = {{27, "3, 4,\t4 ,5 , 5"}, {53, "-0.5,  0.5"}};
    else with_commas.param = {{27, "3, 2,\t4 ,5 , 5"}, {51, "-0.5,  0.5"}};
    with_commas.dat = p == prog::tav ? "2, 1, 1, 0, 10.5\n1,\t2,\t4,\t1,\t11.0\n1 ,3 ,5 ,1 ,9.75\n"
                                       "1, 4,\n 2, 0, 12.25\n"
                                     : "2, 1, 1, 3, 1, 10.5\n1,\t2,\t2,\t4,\t3,\t11.0\n"
                                       "1 ,1 ,3 ,5 ,3 ,9.75\n1, 2, 4,\n 2, 0, 12.25\n";
    with_commas.ped = "1, 0, 0\n2,\t0,\t0\n3 ,1 ,2\n4, 1,\n3\n5, 1, 3,\n";
    const run commas = run_program(p, "commas", with_commas);
    EXPECT_EQ(commas.r.status, 0) << tag(p) << commas.r.out << commas.r.err;
    EXPECT_EQ(commas.r.err, plain.r.err) << tag(p);
    EXPECT_EQ(commas.r.out, plain.r.out) << tag(p);
    expect_same_outputs(p, plain, commas, "commas");
    EXPECT_EQ(commas.file("ERROR FILE.txt"), plain.file("ERROR FILE.txt")) << tag(p);
  }
}

// ---------------------------------------------------------------- a level out of range

// The covariate (effect 2) is nested in effect 1, whose last level (3) is dropped. The record
// on line 3 of "dat.txt" (its second record; the first spreads over lines 1 and 2) holds 3
// there: the drop makes its nesting level 0. It belongs to no family, so it is the last record
// of "DAT1.sal". The message names it by its place there, by its line in "dat.txt", and shows
// both the level coded (0.0) and the value of the file (3.0).
TEST(InputRules, LevelOutOfRangeNamesTheLineAndTheValueOfTheDataFile) {
  struct one_case {
    prog p;
    std::map<int, std::string> param;
    const char* dat;
  };
  const one_case cases[] = {
      {prog::tav,
       {{26, "0 1 0 0 0"}, {27, "3 2 4 5 5"}, {29, "0 1 0 0 0"}, {31, "1 0 0 0 0"}},
       "1 2\n4 1 11.0\n3 1 2 0 12.25\n2 1 1 0 10.5\n1 3 5 1 9.75\n"},
      {prog::ro,
       {{26, "0 1 0 0 0"}, {29, "0 1 0 0 0"}, {31, "1 0 0 0 0"}},
       "1 2 2\n4 3 11.0\n3 1 4 2 0 12.25\n2 1 1 3 1 10.5\n1 1 3 5 3 9.75\n"},
  };
  for (const one_case& c : cases) {
    const run x = run_program(c.p, "level_dropped", {c.param, c.dat, ""});
    EXPECT_EQ(x.r.status, 1) << tag(c.p) << x.r.out;
    EXPECT_EQ(x.r.err, "FATAL ERROR: EXECUTION STOPPED\r\n") << tag(c.p);
    EXPECT_TRUE(x.r.out.ends_with(crlf(" STEP 2. FIXED EFFECTS CONTRIBUTIONS.\n \n"
                                       " \n"
                                       " FATAL ERROR IN RECORD           4 OF DAT1.sal, EFFECT           2\n"
                                       " NESTING LEVEL OUT OF RANGE 1 TO NLEV =           2\n"
                                       " VALUE:  0.000000000000000E+000\n"
                                       " IN dat.txt: RECORD STARTING ON LINE           3\n"
                                       " VALUE THERE:   3.00000000000000     \n"
                                       " \n")))
        << tag(c.p) << x.r.out;
    // "DAT1.sal" holds the record last, its value 3 written after the drop (zumek_ro) or
    // before it (zumek_tav, which drops while assembling).
    const std::string dat1 = x.file("DAT1.sal");
    const std::string last_record =
        c.p == prog::tav ? crlf("   3.00000000000000        1.00000000000000        4.00000000000000     \n"
                                "   2.00000000000000       0.000000000000000E+000   12.2500000000000     \n")
                         : crlf("  0.000000000000000E+000   1.00000000000000        4.00000000000000     \n"
                                "   2.00000000000000       0.000000000000000E+000   12.2500000000000     \n");
    EXPECT_TRUE(dat1.ends_with(last_record)) << tag(c.p) << dat1;
  }
}

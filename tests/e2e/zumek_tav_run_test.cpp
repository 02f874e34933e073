// zumek_tav run end to end in a scratch folder on the small model: console, stop text, exit
// status, "DAT1.sal", "ERROR FILE.txt", the chain file and the solutions file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/e2e.hpp"
#include "tests/support/tav_small_model.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The whole of stdout is compared byte for byte after crlf turns each newline into CR LF, so every
// blank line, leading space and spelling here must stay exactly as the program prints it. The 55
// equations are the sum of the small model's levels, 3+4+3+1+4+16+12+12. The one zero row removed
// leaves 54.
const std::string expected_console = crlf(
      " ----------------------\n"
      " PROGRAM ZUMEK_TAV v3.0\n"
      " ----------------------\n"
      " \n"
      " PARAMETER FILE SUCCESFULLY READ. START EXECUTION...\n"
      " \n"
      " \n"
      " STEP 1. INITIALIZATION.\n"
      " \n"
      " \n"
      " ---------------------\n"
      " No. MATERNAL FAMILIES:    3\n"
      " ---------------------\n"
      " \n"
      " \n"
      " NUMBER OF EQUATIONS:          55\n"
      " \n"
      " ***\n"
      " STEP 2. FIXED EFFECTS CONTRIBUTIONS.\n"
      " \n"
      " \n"
      " RECORDS IN DATA FILE:          16\n"
      " \n"
      " ***\n"
      " STEP 3. RANDOM EFFECTS CONTRIBUTIONS.\n"
      " \n"
      " \n"
      " ***\n"
      " STEP 4. BUILDING FINAL DATA STRUCTURE.\n"
      " \n"
      " ZERO ROWS FOUND. COLLAPSING THE SYSTEM...\n"
      " REMAINING EQUATIONS:          54\n"
      " \n"
      " SETTING THE ACTUAL NUMBER OF NONZERO ENTRIES...\n"
      " No. NONZERO ENTRIES:         415\n"
      " \n"
      " ***\n"
      " STEP 5. SOLVING MIXED MODEL EQUATIONS.\n"
      " \n"
      " ***\n"
      " STEP 6. SAMPLING.\n"
      " \n"
      " \n"
      " ***\n"
      " STEP 7. WRITTING OUTPUT FILE.\n"
      " \n"
      " ***\n");

// The values are those of the dense solve of the assembly test; a removed level (effect 2,
// level 4) and a level with no data (effect 5, level 4) read 0.0000.
const std::string expected_solutions = crlf(
      "++++++++++++++\n"
      "SOLUTIONS FILE\n"
      "++++++++++++++\n"
      " \n"
      "EFFECT  LEVEL  TRAIT        SOLUTIONS\n"
      "------  -----  -----        ---------\n"
      "     1      1      1          14.7886\n"
      "     1      2      1          11.7869\n"
      "     1      3      1          16.8244\n"
      "-------------------------------------\n"
      " \n"
      "     2      1      1          -2.7857\n"
      "     2      2      1          -0.1237\n"
      "     2      3      1           0.9486\n"
      "     2      4      1           0.0000\n"
      "-------------------------------------\n"
      " \n"
      "     3      1      1          -0.6354\n"
      "     3      2      1           2.8146\n"
      "     3      3      1          -1.5346\n"
      "-------------------------------------\n"
      " \n"
      "     4      1      1          -0.1179\n"
      "-------------------------------------\n"
      " \n"
      " \n"
      "EFFECT  LEVEL  TRAIT      PREDICTIONS\n"
      "------  -----  -----      -----------\n"
      "     5      1      1           0.0862\n"
      "     5      2      1           0.5282\n"
      "     5      3      1          -0.6144\n"
      "     5      4      1           0.0000\n"
      "-------------------------------------\n"
      " \n"
      " \n"
      "EFFECT  LEVEL  TRAIT      PREDICTIONS\n"
      "------  -----  -----      -----------\n"
      "     6      1      1           0.0428\n"
      "     6      2      1           0.0597\n"
      "     6      3      1           0.0830\n"
      "     6      4      1           0.0617\n"
      "     6      5      1           0.2056\n"
      "     6      6      1          -0.1421\n"
      "     6      7      1          -0.0808\n"
      "     6      8      1           0.2355\n"
      "     6      9      1          -0.1472\n"
      "     6     10      1           0.0451\n"
      "     6     11      1          -0.1201\n"
      "     6     12      1          -0.1074\n"
      "     6     13      1           0.0970\n"
      "     6     14      1          -0.0990\n"
      "     6     15      1          -0.0141\n"
      "     6     16      1          -0.0152\n"
      "-------------------------------------\n"
      " \n"
      " \n"
      "EFFECT     ID  TRAIT   BREEDING VALUE\n"
      "------  -----  -----   --------------\n"
      "     7      1      1          -0.4130\n"
      "     7      2      1           0.3696\n"
      "     7      3      1          -0.3349\n"
      "     7      4      1           0.1196\n"
      "     7      5      1           0.0586\n"
      "     7      6      1          -0.2583\n"
      "     7      7      1           0.4088\n"
      "     7      8      1          -0.2343\n"
      "     7      9      1           0.3455\n"
      "     7     10      1           0.4608\n"
      "     7     11      1          -0.0215\n"
      "     7     12      1           0.3579\n"
      "-------------------------------------\n"
      " \n"
      " \n"
      "EFFECT     ID  TRAIT   BREEDING VALUE\n"
      "------  -----  -----   --------------\n"
      "     8      1      1           0.4672\n"
      "     8      2      1          -0.1317\n"
      "     8      3      1           0.2058\n"
      "     8      4      1          -0.0239\n"
      "     8      5      1           0.2480\n"
      "     8      6      1           0.4522\n"
      "     8      7      1          -0.1107\n"
      "     8      8      1           0.3597\n"
      "     8      9      1           0.0463\n"
      "     8     10      1           0.0936\n"
      "     8     11      1           0.3265\n"
      "     8     12      1           0.0849\n"
      "-------------------------------------\n"
      " \n");

}  // namespace

TEST(ZumekTavRun, SmallModelWithoutRounds) {
  // Each test uses its own scratch folder name, so the files one run leaves cannot be read by
  // another test's checks.
  fs::path dir = scratch_dir("tav_run_small");
  tav_small_model::write_inputs(dir);
  // run_in starts the binary with dir as its working folder and returns the exit status and both
  // streams as text.
  run_result r = run_in(dir, ZUMEK_TAV_BIN);
  EXPECT_EQ(r.status, 0);
  // The stop text goes to stderr, not stdout, and it also ends in CR LF.
  EXPECT_EQ(r.err, "PROGRAM TERMINATED.\r\n");
  EXPECT_EQ(r.out, expected_console);
  // The removed level and the level with no data must still be printed as 0.0000 rows, so the
  // expected text keeps one row per level of every effect.
  EXPECT_EQ(read_file(dir / "ZUMEK TEST - SOLS.txt"), expected_solutions);

  // n_rounds = 0: the chain file exists and is empty.
  ASSERT_TRUE(fs::exists(dir / "CVC_CHAIN.txt"));
  // An empty file and a missing file must not be confused, which is why existence is asserted
  // before the size is checked.
  EXPECT_EQ(fs::file_size(dir / "CVC_CHAIN.txt"), 0u);

  // A run with no problems writes only the shared head and the clean closing text, with no lines
  // between them.
  EXPECT_EQ(read_file(dir / "ERROR FILE.txt"),
            crlf(error_file_head + error_file_clean_close));

  // "DAT1.sal": 16 records of 9 reals, three to a line, the record number at position 6.
  const std::string dat1 = read_file(dir / "DAT1.sal");
  // Each real is printed wide with three per line, so the first record's 9 values take exactly
  // three lines.
  const std::string first_record =
            crlf("   2.00000000000000        1.00000000000000        1.50000000000000     \n"
                 "   10.0000000000000        1.00000000000000        1.00000000000000     \n"
                 "   5.00000000000000        2.00000000000000        12.1000000000000     \n");
  // Only the first record is matched in full. The remaining records are checked only through the
  // line count below.
  EXPECT_EQ(dat1.substr(0, first_record.size()), first_record);
  std::size_t lines = 0;
  for (char c : dat1) lines += c == '\n';
  // 16 records of three lines each give 48 newlines.
  EXPECT_EQ(lines, 48u);
}

TEST(ZumekTavRun, RoundsWriteOneChainLineEachAndNoSolutionsWhenAskedNot) {
  fs::path dir = scratch_dir("tav_run_rounds");
  auto lines = tav_small_model::param_lines();
  // In the zero-based parameter vector, index 16 is set to 3 rounds and index 59 to F, so sampling
  // runs three times and the solutions file is skipped.
  lines[16] = "3";
  lines[59] = "F";
  tav_small_model::write_inputs(dir, lines);
  run_result r = run_in(dir, ZUMEK_TAV_BIN);
  EXPECT_EQ(r.status, 0);
  // When no solutions are asked for, the program ends with its own stop text instead of the plain
  // one.
  EXPECT_EQ(r.err, "PROGRAM TERMINATED - NO SOLUTIONS.\r\n");
  const std::string tail = crlf(
      " STEP 6. SAMPLING.\n"
      " \n"
      "        1  TH ITERATION\n"
      "        2  TH ITERATION\n"
      "        3  TH ITERATION\n");
  // Without this guard a short output would make size() - tail.size() wrap around, and substr
  // would then throw instead of failing the check.
  ASSERT_GE(r.out.size(), tail.size());
  // The output must end right after the third iteration line, so nothing, not even the STEP 7
  // banner, follows the sampling when solutions are off.
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_FALSE(fs::exists(dir / "ZUMEK TEST - SOLS.txt"));
  const std::string chain = read_file(dir / "CVC_CHAIN.txt");
  std::size_t n = 0;
  for (char c : chain) n += c == '\n';
  // One chain line per round: 3 rounds give exactly 3 newlines.
  EXPECT_EQ(n, 3u);
  // Round 1 writes the starting values: R, p_PAR, G0(5), then the 2 x 2 block.
  EXPECT_EQ(chain.substr(0, 78),
            "    0.80000      0.30000      1.50000      3.00000     -0.60000      1.20000  ");
}

TEST(ZumekTavRun, ExampleInputSetRuns) {
  fs::path dir = scratch_dir("tav_run_example");
  // The files are copied unchanged from the source tree's example set, so this run checks that the
  // shipped inputs stay valid for the binary.
  for (const char* f : {"param.txt", "dat.txt", "ped.txt"})
    fs::copy_file(source_dir() / "examples" / "zumek_tav" / f, dir / f);
  run_result r = run_in(dir, ZUMEK_TAV_BIN);
  // On failure stdout is streamed into the message, which shows the step where the run stopped.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "PROGRAM TERMINATED.\r\n");
  // The iteration number is right-aligned in nine columns, so 200 follows six spaces.
  EXPECT_NE(r.out.find("      200  TH ITERATION\r\n"), std::string::npos);
  std::size_t n = 0;
  for (char c : read_file(dir / "CVC_CHAIN.txt")) n += c == '\n';
  // One chain line per round, so the 200 lines match the 200 iterations printed above.
  EXPECT_EQ(n, 200u);
}

// STEP 2 reports every thousandth record in (I9,2X,A12), then the count in free form.
TEST(ZumekTavRun, ProgressLineEveryThousandRecords) {
  const auto dir = scratch_dir("tav_progress");
  auto lines = tav_small_model::param_lines();
  // A 2000-record file makes a far larger system than the small model, so NZ is raised to leave
  // room for the extra nonzero entries.
  lines[17] = "400000      NZ";
  lines[19] = "2000        NRDF";
  // The sixth count in NLEV equals the record count (16 in the small model, 2000 here), so it is
  // raised together with NRDF.
  lines[27] = "3 4 3 1 4 2000 12 12  NLEV";
  std::string dat;
  // Each record carries eight fields, built from r modulo small numbers so that the codes cycle
  // through levels that exist.
  for (int r = 1; r <= 2000; ++r)  // no family heads: every record in the rest group
    dat += std::to_string(r % 2 == 0 ? 1 : 3) + " " + std::to_string(r % 4) + " 1.0 " +
           std::to_string(r % 7) + ".5 " + std::to_string(1 + r % 3) + " " +
           std::to_string(1 + r % 12) + " 0 " + std::to_string(10 + r % 5) + ".25\n";
  // write_inputs takes the edited parameter lines and this generated data text in place of the
  // small model's own data.
  tav_small_model::write_inputs(dir, lines, dat);
  const run_result r = run_in(dir, ZUMEK_TAV_BIN);
  EXPECT_EQ(r.status, 0) << r.err;
  // With 2000 records exactly two progress lines appear, at 1000 and 2000. Each is nine columns
  // for the count, two spaces and then the text, and the free-form total follows after the blank
  // line.
  EXPECT_NE(r.out.find(crlf(" STEP 2. FIXED EFFECTS CONTRIBUTIONS.\n \n"
                            "     1000  RECORDS READ\n"
                            "     2000  RECORDS READ\n"
                            " \n"
                            " RECORDS IN DATA FILE:        2000\n"
                            " \n"
                            " ***\n")),
            std::string::npos)
      << r.out;
}

// A valid input set for each program, small enough to write out in a test, with helpers to
// change single lines of "param.txt". The end-to-end tests on malformed or unusual input break
// or bend one thing of these at a time.
#pragma once

#include <map>
#include <string>

namespace small_inputs {

enum class prog { tav, ro };

// A valid zumek_tav run: five effects (a fixed effect carrying the head code, a random
// effect, the family-correlated effect, the animal with its dam as a pedigree block).
inline std::map<int, std::string> tav_param_lines() {
  return {{15, "12345        seed"}, {16, "3            rounds"}, {17, "1000         NZ"},
          {18, "5            pedigree"}, {19, "4            records"}, {20, "5            effects"},
          {26, "0 0 0 0 0"}, {27, "3 4 4 5 5"}, {28, "0 1 3 2 0"}, {29, "0 0 0 0 0"},
          {30, "0 1 1 2 0"}, {31, "0 0 0 0 0"}, {37, "1.5"}, {38, "0.25"}, {39, "0.3"},
          {40, "0.4"}, {41, "0.5"}, {42, "0.05"}, {43, "0.6"}, {46, "4"}, {47, "5"},
          {48, "6"}, {49, "7"}, {52, "9"}, {53, "-0.5 0.5"}, {54, "0.01"}, {59, "T"}};
}
inline const char* const tav_dat = "2 1 1 0 10.5\n1 2 4 1 11.0\n1 3 5 1 9.75\n1 4 2 0 12.25\n";

// A valid zumek_ro run: five effects, the last two a pedigree block (animal, dam).
inline std::map<int, std::string> ro_param_lines() {
  return {{15, "12345        seed"}, {16, "3            rounds"}, {17, "1000         NZ"},
          {18, "5            pedigree"}, {19, "4            records"}, {20, "5            effects"},
          {26, "0 0 0 0 0"}, {27, "3 2 4 5 5"}, {28, "0 0 1 2 0"}, {29, "0 0 0 0 0"},
          {30, "0 0 1 2 0"}, {31, "1 0 0 0 0"}, {37, "2.5"}, {38, "0.3"}, {39, "0.7"},
          {40, "1.1"}, {41, "0.2"}, {42, "0.9"}, {45, "4.0"}, {46, "5.0"}, {47, "6.0"},
          {50, "9"}, {51, "-0.5 0.5"}, {52, "0.01"}, {57, "T"}};
}
inline const char* const ro_dat = "2 1 1 3 1 10.5\n1 2 2 4 3 11.0\n1 1 3 5 3 9.75\n1 2 4 2 0 12.25\n";

inline const char* const ped = "1 0 0\n2 0 0\n3 1 2\n4 1 3\n5 1 3\n";

// "param.txt" of the program with the given lines replaced; lines not read hold a heading.
inline std::string param_text(prog p, const std::map<int, std::string>& changes) {
  auto lines = p == prog::tav ? tav_param_lines() : ro_param_lines();
  for (const auto& [l, s] : changes) lines[l] = s;
  const int last = p == prog::tav ? 59 : 57;
  std::string t;
  for (int l = 1; l <= last; ++l) {
    auto it = lines.find(l);
    t += it != lines.end() ? it->second : "heading " + std::to_string(l);
    t += "\n";
  }
  return t;
}

}  // namespace small_inputs

// pass_work: the work of the pedigree pass's inbreeding walks on a "ped.txt", counted apart from
// the programs so that the benchmark can set the pass's time against it. The pass walks the
// ancestors of a member only when the member is named as a parent and has both parents known
// (after the check that a parent has a lower number); a member whose previous line holds a full
// sib shares that sib's walk. A walk visits the member and each of its known ancestors once.
// Prints "<members> <walks> <visits>".
//   pass_work [ped.txt]
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "ped.txt";
  std::FILE* f = std::fopen(name, "r");
  if (f == nullptr) { std::perror(name); return 2; }
  std::vector<std::int32_t> larger(1, 0), smaller(1, 0);
  long long member = 0, sire = 0, dam = 0;
  while (std::fscanf(f, "%lld %lld %lld", &member, &sire, &dam) == 3) {
    const long long x = static_cast<long long>(larger.size());
    if (member != x || sire < 0 || dam < 0) {
      std::fprintf(stderr, "pass_work: line %lld is not a plain pedigree line\n", x);
      return 2;
    }
    if (sire >= x) sire = 0;
    if (dam >= x) dam = 0;
    larger.push_back(static_cast<std::int32_t>(sire > dam ? sire : dam));
    smaller.push_back(static_cast<std::int32_t>(sire > dam ? dam : sire));
  }
  std::fclose(f);
  const std::int32_t n = static_cast<std::int32_t>(larger.size()) - 1;

  // root(x): the member whose walk gives F(x); needed(r): some member sharing r's walk is a parent.
  std::vector<std::int32_t> root(n + 1, 0);
  std::vector<char> parent(n + 1, 0), needed(n + 1, 0);
  for (std::int32_t x = 1; x <= n; ++x) {
    parent[larger[x]] = 1;
    parent[smaller[x]] = 1;
  }
  for (std::int32_t x = 1; x <= n; ++x) {
    if (smaller[x] == 0) continue;  // a parent unknown: F is 0, no walk
    const bool sib = x > 1 && root[x - 1] != 0 && larger[x] == larger[x - 1] &&
                     smaller[x] == smaller[x - 1];
    root[x] = sib ? root[x - 1] : x;
    if (parent[x]) needed[root[x]] = 1;
  }

  std::vector<std::int32_t> seen(n + 1, 0), stack;
  long long walks = 0, visits = 0;
  for (std::int32_t x = 1; x <= n; ++x) {
    if (!needed[x]) continue;
    ++walks;
    stack.assign(1, x);
    seen[x] = x;
    while (!stack.empty()) {
      const std::int32_t z = stack.back();
      stack.pop_back();
      ++visits;
      for (const std::int32_t p : {larger[z], smaller[z]})
        if (p != 0 && seen[p] != x) {
          seen[p] = x;
          stack.push_back(p);
        }
    }
  }
  std::printf("%d %lld %lld\n", n, walks, visits);
  return 0;
}

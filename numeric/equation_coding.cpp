// Record coding pieces shared by both programs.
#include "numeric/equation_coding.hpp"

#include "runtime/process.hpp"
#include "runtime/text_io.hpp"

namespace num {

// Running sum of NLEV over the effects: with NLEV = (3, 5, 2), first becomes (1, 4, 9), so
// first(k) is 1 plus the levels of every effect before k.
rt::vec1<std::int32_t> first_equations(std::int32_t n_effects, const rt::vec1<std::int32_t>& NLEV) {
  rt::vec1<std::int32_t> first(n_effects);
  std::int32_t f = 1;
  for (std::int32_t k = 1; k <= n_effects; ++k) {
    first(k) = f;
    f += NLEV(k);
  }
  return first;
}

void stop_level_out_of_range(std::int32_t record, std::int32_t i, const char* what,
                             std::int32_t NLEV_i, double value, std::int32_t line,
                             double value_there) {
  // Writes every line to the console before the stop, so the whole message is printed before the
  // run ends.
  rt::text_out& con = rt::console();
  rt::write(con, {});
  rt::write(con, {"FATAL ERROR IN RECORD", record, "OF DAT1.sal, EFFECT", i});
  rt::write(con, {what, " OUT OF RANGE 1 TO NLEV =", NLEV_i});
  rt::write(con, {"VALUE:", value});
  rt::write(con, {"IN dat.txt: RECORD STARTING ON LINE", line});
  rt::write(con, {"VALUE THERE:", value_there});
  rt::write(con, {});
  rt::stop("FATAL ERROR: EXECUTION STOPPED", rt::exit_error);
}

void stop_nested_covariate() {
  rt::write(rt::console(), {"ERROR IN NESTED COVARIATE. PLEASE, CHECK VARIABLE \"NEST\" SETTING"});
  rt::stop("", rt::exit_error);
}

void stop_unimplemented_fixed_effect(std::int32_t i) {
  rt::write(rt::console(), {"UNIMPLEMENTED FIXED EFFECT", i});
  rt::stop("", rt::exit_error);
}

void add_row_entries(sparse_store& store, std::int32_t I, std::span<const std::int32_t> J,
                     std::span<const double> x, std::int32_t& IER) {
  // An empty row makes no SBSIJ_row_add call, so IER keeps the value of the previous call.
  if (J.empty()) return;
  IER = SBSIJ_row_add(store, I, J, x, 0, rt::console());
  // Only codes 701 and 702 end the run here; any other code is left in IER for the caller.
  if (IER == 701 || IER == 702) rt::stop("", rt::exit_error);
}

void add_entry(sparse_store& store, std::int32_t I, std::int32_t J, double x, std::int32_t& IER) {
  // IER comes from SBSIJ itself; the same two codes end the run as in add_row_entries.
  SBSIJ(store, I, J, x, 5, 0, rt::console(), IER);
  if (IER == 701 || IER == 702) rt::stop("", rt::exit_error);
}

}  // namespace num

// The population evaluator: checks every candidate's two row indices, expands
// the candidates into parameter vectors from the sequence tables, has the
// worker group evaluate them, and reports the generation on fort.10 (unit 10)
// and standard output.
#include <cstdint>
#include <optional>

#include "communicate/master.h"
#include "records/records.h"
#include "tables.h"
#include "timing_driver/sequence_tables.h"
#include "timing_driver/timing_driver.h"

namespace timing_driver {

namespace {

using namespace detail;

std::optional<sequence_tables> tables;   // loaded by the first call
std::int32_t igen = 0;       // generations reported so far
double fitmax = -1.0;        // best fit over the whole run, and its candidate
double te_fit = 0.0;
double na_fit = 0.0;
double fig = 0.0;
real_list tempindexs{};
real_list densindexs{};
real_list plistin{};         // the parameter list handed to the dispatch
real_list fitness{};

constexpr std::int32_t nin = 20;   // reals per parameter vector
constexpr std::int32_t max_vectors = real_list::size / nin;       // in plistin
constexpr std::int32_t max_candidates = real_list::size / 2;      // in listin
constexpr std::string_view hyphens = "-------------------------------------------";

// Row indices pass when 1 <= index <= rows; anything else, a NaN included,
// ends the program. A later call may name more candidates than listin
// holds: they are checked as any others, and the first one past listin's
// 5000 ends the program where its index would be read. Every temperature
// index comes before the first density index, so that is in the
// temperature pass.
void check_indices(const real_list& listin, const std::int32_t& ipopsize) {
  const std::int32_t ntemp = tables->ntemp();
  const std::int32_t ndens = tables->ndens();
  for (std::int32_t i = 1; i <= ipopsize; ++i) {
    if (i > max_candidates) {
      records::end_with(6, {"Error(Stop): population size", ipopsize, "over listin's 5000 candidates"});
    }
    tempindexs(i) = listin(2 * i - 1);
    if (!(tempindexs(i) <= ntemp)) {
      records::end_with(6, {"ERROR(STOP):tempindexs(", i, ")=", tempindexs(i), " > ntemp=", ntemp});
    }
    if (tempindexs(i) < 1.0) {
      records::end_with(6, {"ERROR(STOP):tempindexs(", i, ")=", tempindexs(i), " < 1"});
    }
  }
  for (std::int32_t i = 1; i <= ipopsize; ++i) {
    densindexs(i) = listin(2 * i);
    if (!(densindexs(i) <= ndens)) {
      records::end_with(6, {"ERROR(STOP):densindexs(", i, ")=", densindexs(i), " > ndens=", ndens});
    }
    if (densindexs(i) < 1.0) {
      records::end_with(6, {"ERROR(STOP):densindexs(", i, ")=", densindexs(i), " < 1"});
    }
  }
}

void expand(const std::int32_t& ipopsize) {
  const table_access::data& t = table_access::of(*tables);
  std::int32_t ip = 0;
  for (std::int32_t ict = 1; ict <= ipopsize; ++ict) {
    // Later calls are not held to 200 candidates; the parameter list's 10000
    // reals are, and the vector that would not fit ends the program.
    if (ict > max_vectors) {
      records::end_with(6, {"Error(Stop): population size", ipopsize, "over plistin's 500 vectors"});
    }
    // The checks bound both indices to 1..200, so truncation is safe. A value
    // position outside the lists' 200 entries ends the program.
    const auto mt = static_cast<std::int32_t>(tempindexs(ict));
    const auto md = static_cast<std::int32_t>(densindexs(ict));
    position_fault f{};
    if (!expand_pair(t.temparray, t.b2, t.densarray, t.a2, mt, md, &plistin(20 * ip + 1), f)) {
      records::end_with(6, {"Error(Stop): ", f.temperature ? "seq_t.in" : "seq_d.in", "(", f.row,
                            ",", f.zone, ")=", f.pos, "not in 1..200"});
    }
    ip = ip + 1;
  }
}

void write_header(int unit) {
  records::write_free(unit, {});
  records::write_free(unit, {"TempIndx DensIndx Fig.Num. Fitness"});
  records::write_free(unit, {hyphens});
  records::write_free(unit, {"gen=", igen});
}

void write_best(int unit, std::string_view layout) {
  records::write_fixed(unit, layout, {te_fit, na_fit, fig, fitmax});
}

void write_final(int unit) {
  records::write_free(unit, {});
  records::write_free(unit, {hyphens});
  write_best(unit, "('MAXFITNESS:',f7.2,2x,f7.2,2x,f12.3,2x,1pe14.7)");
}

}  // namespace

void subfort(const std::int32_t& maxgen, const std::int32_t& ipopsize, const std::int32_t& pin,
             const std::int32_t& pout, const real_list& listin, real_list& plistout) {
  (void)pin;
  (void)pout;
  if (!tables) {
    // A PLASMA_* value that cannot be used is refused before the tables are
    // read and anything is spawned.
    communicate::use_error_status();
    tables = load_tables(ipopsize);
  }

  tempindexs.fill(0.0);
  densindexs.fill(0.0);
  check_indices(listin, ipopsize);
  expand(ipopsize);

  std::int32_t nout = 0;
  communicate::announce_generation(igen, maxgen);
  subq(maxgen, ipopsize, nin, nout, plistin, plistout);

  write_header(10);
  write_header(6);
  for (std::int32_t k = 1; k <= ipopsize; ++k) {
    fitness(k) = plistout(2 * k - 1);
    // Only a strictly higher fitness takes over: ties keep the earliest.
    if (!(fitmax >= fitness(k))) {
      fitmax = fitness(k);
      te_fit = listin(2 * k - 1);
      na_fit = listin(2 * k);
      fig = plistout(2 * k);
    }
    records::write_fixed(10, "(i3,2x,i3,2x,i3,2x,f12.3,1pe14.7)",
                         {k, static_cast<std::int32_t>(listin(2 * k - 1)),
                          static_cast<std::int32_t>(listin(2 * k)), plistout(2 * k), fitness(k)});
    records::write_fixed(6, "(i3,2x,f7.2,2x,f7.2,2x,f12.3,1pe14.7)",
                         {k, listin(2 * k - 1), listin(2 * k), plistout(2 * k), fitness(k)});
    records::fbuff();
  }
  write_best(6, "('BEST FIT SO FAR:',f7.2,2x,f7.2,2x,f12.3,2x,1pe14.7)");
  write_best(10, "('BEST FIT SO FAR:',f7.2,2x,f7.2,2x,f12.3,2x,1pe14.7)");

  if (igen == maxgen - 1) {
    write_final(10);
    records::close(10);
    write_final(6);
  }
  igen = igen + 1;
}

}  // namespace timing_driver

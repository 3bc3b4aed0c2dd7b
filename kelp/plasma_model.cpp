#include "kelp/plasma_model.h"

#include <algorithm>
#include <cmath>

namespace kelp {

// A made-up ion with eight lines: four allowed (no quenching) and four
// forbidden or intercombination lines whose emission saturates at densities
// between 1e11 and 1e17 cm^-3. Not atomic data; chosen so that the ratios
// depend on both temperature and density in plasmas of a few eV to a few
// hundred eV at 1e12 to 1e16 cm^-3.
const line line_table[lines] = {
    {97.7, 12.7, HUGE_VAL}, {103.2, 12.0, HUGE_VAL}, {154.9, 8.0, HUGE_VAL},
    {38.6, 32.1, HUGE_VAL}, {190.9, 6.5, 1e11},      {230.4, 5.4, 1e13},
    {121.8, 10.2, 1e15},    {64.1, 19.3, 1e17},
};

namespace {

constexpr double kelvin_per_ev = 11604.518;
// Temperatures above this are taken to be kelvin, below it electronvolts
// (1e4 eV is far beyond the model; 1e4 K is below 1 eV).
constexpr double kelvin_threshold = 1e4;
constexpr double max_temperature_ev = 1e7;
constexpr double max_density = 1e30;  // keeps n^2 finite

// Relative uncertainty of a measured ratio, and a floor for weak lines.
constexpr double relative_sigma = 0.05;
constexpr double sigma_floor = 0.002;

bool usable(double x) { return std::isfinite(x) && x > 0.0; }

// Coronal-model emissivity of one line in one zone, in arbitrary units:
// n^2 T^-1/2 exp(-E/T), the n^2 turning into n n_crit above n_crit.
double emissivity(const line& l, double t_ev, double n) {
  const double quench = std::isinf(l.critical_density) ? 1.0 : 1.0 / (1.0 + n / l.critical_density);
  return n * n * quench * std::exp(-l.energy_ev / t_ev) / std::sqrt(t_ev);
}

}  // namespace

void spectrum(const double* vector, std::int32_t count, double (&out)[lines]) {
  double raw[lines] = {};
  for (int z = 0; z < zones; ++z) {
    if (2 * z + 1 >= count) break;
    double t = vector[2 * z], n = vector[2 * z + 1];
    if (!usable(t) || !usable(n)) continue;  // an empty or broken zone emits nothing
    if (t > kelvin_threshold) t /= kelvin_per_ev;
    t = std::min(t, max_temperature_ev);
    n = std::min(n, max_density);
    for (int l = 0; l < lines; ++l) raw[l] += emissivity(line_table[l], t, n);
  }
  double total = 0.0;
  for (double r : raw) total += r;
  for (int l = 0; l < lines; ++l)
    out[l] = total > 0.0 && std::isfinite(total) ? raw[l] / total : 0.0;
}

const double reference_plasma[2 * zones] = {
    200.0, 1e13, 180.0, 2e13, 150.0, 4e13, 120.0, 7e13, 90.0, 1e14,
    60.0,  2e14, 40.0,  4e14, 25.0,  7e14, 15.0,  1e15, 8.0,  2e15,
};

const double (&reference())[lines] {
  static double ref[lines];
  static const bool made = (spectrum(reference_plasma, 2 * zones, ref), true);
  (void)made;
  return ref;
}

fit evaluate(const double* vector, std::int32_t count) {
  double s[lines];
  spectrum(vector, count, s);
  double total = 0.0;
  for (double x : s) total += x;
  if (total == 0.0) return {0.0, 0.0};

  const double(&ref)[lines] = reference();
  double chi2 = 0.0, worst = -1.0;
  int worst_line = 0;
  for (int l = 0; l < lines; ++l) {
    const double sigma = relative_sigma * ref[l] + sigma_floor;
    const double term = (s[l] - ref[l]) * (s[l] - ref[l]) / (sigma * sigma);
    chi2 += term;
    if (term > worst) {
      worst = term;
      worst_line = l + 1;
    }
  }
  return {1.0 / (1.0 + chi2 / lines), static_cast<double>(worst_line)};
}

}  // namespace kelp

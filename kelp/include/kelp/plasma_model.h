// kelp's plasma model: a synthetic line-ratio spectrum of a ten-zone plasma,
// scored against a built-in reference spectrum. See kelp/README.md.
#pragma once

#include <cstdint>

namespace kelp {

constexpr int zones = 10;
constexpr int lines = 8;

// One synthetic emission line: upper-level excitation energy (eV) and the
// critical density (cm^-3) above which collisions quench it.
struct line {
  double wavelength_nm;
  double energy_ev;
  double critical_density;
};
extern const line line_table[lines];

struct fit {
  double fitness;        // 1 / (1 + chi-square per line): 1 is a perfect match
  double figure_number;  // the line (1..8) furthest from the reference; 0 when no zone emits
};

// The spectrum of a parameter vector: for zone z = 1..10 the temperature at
// vector[2z-2] and the density at vector[2z-1] (count reals in all; a zone
// whose values are missing emits nothing). Normalised to sum 1; all zero
// when no zone emits.
void spectrum(const double* vector, std::int32_t count, double (&out)[lines]);

// The reference plasma (a parameter vector: a hot core falling to a cooler,
// denser edge) whose spectrum is the reference spectrum.
extern const double reference_plasma[2 * zones];

// The reference spectrum the fitness is measured against.
const double (&reference())[lines];

fit evaluate(const double* vector, std::int32_t count);

}  // namespace kelp

// kelp's plasma model: the fitness it returns for a parameter vector.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kelp/plasma_model.h"

namespace {

// Checks kelp::evaluate on vectors of 20 reals that hold ten zones as pairs, temperature at even
// indices and density at odd ones. The helpers return a copy of the reference, so a case can
// change its vector freely. The cases pin the perfect score at the reference, its decline with
// distance, independence of the temperature unit, and bounded answers for odd or short input.
struct vec {
  double v[20];
};
vec reference_plasma() {
  vec x;
  for (int k = 0; k < 20; ++k) x.v[k] = kelp::reference_plasma[k];
  return x;
}
vec scaled_temperatures(double s) {
  vec x = reference_plasma();
  for (int z = 0; z < 10; ++z) x.v[2 * z] *= s;
  return x;
}

TEST(KelpModel, ReferencePlasmaFitsPerfectlyAndFitnessFallsWithDistance) {
  vec r = reference_plasma();
  const kelp::fit best = kelp::evaluate(r.v, 20);
  EXPECT_DOUBLE_EQ(best.fitness, 1.0);
  double previous = best.fitness;
  // The factors move steadily away from 1, so comparing each fitness with the one before demands a
  // strict fall, not just a value below 1.
  for (double s : {0.97, 0.9, 0.75, 0.5, 0.25}) {
    vec x = scaled_temperatures(s);
    const kelp::fit f = kelp::evaluate(x.v, 20);
    EXPECT_LT(f.fitness, previous) << "temperatures x" << s;
    EXPECT_GT(f.fitness, 0.0);
    EXPECT_GE(f.figure_number, 1.0);
    EXPECT_LE(f.figure_number, 8.0);
    previous = f.fitness;
  }
  // Densities matter too, through the quenched lines.
  vec d = reference_plasma();
  for (int z = 0; z < 10; ++z) d.v[2 * z + 1] *= 100;
  EXPECT_LT(kelp::evaluate(d.v, 20).fitness, 0.9);
}

TEST(KelpModel, SameVectorSameAnswerAndKelvinEqualsElectronvolts) {
  vec x = scaled_temperatures(0.8);
  const kelp::fit a = kelp::evaluate(x.v, 20), b = kelp::evaluate(x.v, 20);
  EXPECT_EQ(a.fitness, b.fitness);
  EXPECT_EQ(a.figure_number, b.figure_number);

  vec k = x;
  // No unit is passed to evaluate, so it has to give the same answer from the values alone: 100 eV
  // arrives here as 1160451.8 K. The conversion rounds, hence the tolerance on fitness.
  for (int z = 0; z < 10; ++z) k.v[2 * z] *= 11604.518;
  const kelp::fit c = kelp::evaluate(k.v, 20);
  EXPECT_NEAR(c.fitness, a.fitness, 1e-9);
  EXPECT_EQ(c.figure_number, a.figure_number);
}

TEST(KelpModel, OddValuesGiveFiniteAnswers) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    const char* what;
    double t, n;
    bool emits;
  } rows[] = {
      {"zeros", 0.0, 0.0, false},       {"zero density", 100.0, 0.0, false},
      {"negative", -5.0, 1e14, false},  {"not a number", nan, nan, false},
      {"infinite", inf, inf, false},    {"huge", 1e300, 1e300, true},
      {"tiny", 1e-300, 1e-300, false},   {"kelvin and cm^-3", 1.2e6, 1e14, true},
  };
  for (const row& r : rows) {
    vec x;
    for (int z = 0; z < 10; ++z) {
      x.v[2 * z] = r.t;
      x.v[2 * z + 1] = r.n;
    }
    const kelp::fit f = kelp::evaluate(x.v, 20);
    EXPECT_TRUE(std::isfinite(f.fitness)) << r.what;
    EXPECT_TRUE(std::isfinite(f.figure_number)) << r.what;
    EXPECT_GE(f.fitness, 0.0) << r.what;
    EXPECT_LE(f.fitness, 1.0) << r.what;
    // Rows that do not emit must give exactly zero for both results; "huge" is held only to the
    // finite and 0 to 1 checks.
    if (!r.emits) {
      EXPECT_EQ(f.fitness, 0.0) << r.what;
      EXPECT_EQ(f.figure_number, 0.0) << r.what;
    }
  }
  // A short job: only the zones it holds emit.
  vec r = reference_plasma();
  // Four reals are two temperature and density pairs, so two of the ten zones.
  const kelp::fit part = kelp::evaluate(r.v, 4);
  EXPECT_GT(part.fitness, 0.0);
  EXPECT_LT(part.fitness, 1.0);
  EXPECT_EQ(kelp::evaluate(r.v, 0).fitness, 0.0);
}

}  // namespace

/* The C side of the Python module's benchmark: the search that
 * bench_search.py drove from Python, driven from C through cm_subfort. It
 * reads the candidates the Python search evaluated (the file "candidates"
 * in the current folder: GENERATIONS lines of 2 * POPULATION row numbers)
 * and evaluates them generation by generation, as a Fortran or C search
 * driver would. Prints on standard error the seconds from the first call to
 * the end of the last ("search S"). subfort reads seq_d.in and seq_t.in and
 * writes its report as always.
 *
 *   c_search GENERATIONS POPULATION */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "communicate/communicate_c.h"
#include "timing_driver/timing_driver_c.h"

static double listin[10000], plistout[10000];

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: c_search GENERATIONS POPULATION\n", stderr);
    return 2;
  }
  const int generations = atoi(argv[1]), population = atoi(argv[2]);
  FILE* in = fopen("candidates", "r");
  if (!in || population < 1 || population > 200) return 2;
  static double rows[1000][400];
  for (int g = 0; g < generations; ++g)
    for (int k = 0; k < 2 * population; ++k)
      if (fscanf(in, "%lf", &rows[g][k]) != 1) return 2;
  fclose(in);
  const double start = now();
  for (int g = 0; g < generations; ++g) {
    for (int k = 0; k < 2 * population; ++k) listin[k] = rows[g][k];
    cm_subfort(generations, population, 0, 0, listin, plistout);
  }
  fprintf(stderr, "search %.6f\n", now() - start);
  cm_fbuff();
  return 0;
}

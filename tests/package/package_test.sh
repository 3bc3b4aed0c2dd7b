#!/usr/bin/env bash
# The installed package as a user meets it.
#
#   package_test.sh workers SOURCE_DIR BUILD_DIR
#     installs BUILD_DIR into a temporary prefix; builds the example workers
#     out of tree against it (C, Fortran and C++ through find_package, C++
#     and C through pkg-config); runs each worker as "kelp" under the
#     installed timing_driver, one private daemon per run, and compares
#     standard output, fort.10 and fort.1 with expected/; runs the Fortran
#     search driver example (subfort) the same way; and runs three Fortran
#     probes built through pkg-config: how the layer's units and a program's
#     own live together, the module's typed messages, and a table of the
#     module's routines whose face must match the layer's.
#   package_test.sh build-tree SOURCE_DIR BUILD_DIR
#     builds the C worker with communicate_DIR and the Fortran worker with
#     CMAKE_PREFIX_PATH set to BUILD_DIR, not installed, and runs each under
#     BUILD_DIR's timing_driver as above; then checks which headers a project
#     sees through the package (headers_probe/): every public header of its
#     modules (under <module>/include/) compiles, no private one (beside a
#     module's sources) is found, as "<module>/<name>" or as "<name>".
#   package_test.sh no-tests SOURCE_DIR
#     configures SOURCE_DIR with BUILD_TESTING=OFF and checks that no test
#     or benchmark is part of that build.
#   package_test.sh after-run SOURCE_DIR
#     builds SOURCE_DIR into a fresh folder the way ./run builds build/ (the
#     targets ./run names, without tests), then builds the C and Fortran
#     example workers and the Fortran search driver against that folder, as
#     the README tells a worker author to, and runs the Fortran worker under
#     that folder's timing_driver as above.
#
# The compilers are the build's (CC, CXX, FC in the environment). A build
# with sanitizers installs libraries that need them at every link; the
# package says so, and the workers built here are sanitized programs too.
set -euo pipefail

mode=$1
src=$(cd "$2" && pwd)
here=$src/tests/package
export PVM_ROOT=${PVM_ROOT:-/usr/lib/pvm3}
[ "$(id -u)" -eq 0 ] && export PVM_ALLOW_ROOT=1

# Short, because a daemon's socket path lives under it.
scratch=$(mktemp -d /tmp/pkgt.XXXXXX)
daemon=""
cleanup() {
  if [ -n "$daemon" ]; then "$src/scripts/pvm-down" "$daemon" || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Quiet unless it fails; then its output is shown.
quiet() {
  local log=$scratch/step.log
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "$*"
  fi
}

# Compares a file with expected lines: literal text, or a regular expression
# when the line starts with "~" (elapsed times, host names, task ids). The
# comparison is the test support's, as the C++ tests use it (COMPARE_LINES
# is its program).
compare() {
  "$COMPARE_LINES" "$1" "$2" "$3" || fail "$3 differs"
}

if [ "$mode" = no-tests ]; then
  quiet cmake -S "$src" -B "$scratch/b" -DBUILD_TESTING=OFF
  [ ! -e "$scratch/b/CTestTestfile.cmake" ] || fail "BUILD_TESTING=OFF still registers tests"
  targets=$(cmake --build "$scratch/b" --target help | sed -n 's/^\.\.\. //p' | tr '\n' ' ')
  for t in $targets; do
    case $t in
      *test* | *bench* | *probe* | *peer*) fail "BUILD_TESTING=OFF still builds $t" ;;
    esac
  done
  echo "no tests or benchmarks among: $targets"
  exit 0
fi
[ "$mode" = workers ] || [ "$mode" = build-tree ] || [ "$mode" = after-run ] ||
  fail "unknown mode $mode"
if [ "$mode" = after-run ]; then
  # What ./run builds: the targets it names, read from the script itself.
  run_targets=$(sed -n 's/^targets=(\(.*\))$/\1/p' "$src/run" | head -n 1)
  [ -n "$run_targets" ] || fail "./run names no targets=(...) to build"
  build=$scratch/after-run
  quiet cmake -S "$src" -B "$build" -DBUILD_TESTING=OFF
  # shellcheck disable=SC2086  # several target names on purpose
  quiet cmake --build "$build" -j 2 --target $run_targets
  echo "built as ./run builds: $run_targets"
else
  build=$(cd "$3" && pwd)
fi

# The headers of the modules: public under <module>/include/<module>/ (those of
# the modules the package holds), private beside a module's sources (all).
module_headers() {  # public | private
  local m f
  for m in records stopwatch communicate timing_driver kelp; do
    if [ "$1" = public ]; then
      case $m in stopwatch | kelp) continue ;; esac
      for f in "$src/$m/include/$m"/*.h; do echo "$m/$(basename "$f")"; done
    else
      for f in "$src/$m"/*.h; do
        [ -e "$f" ] || continue
        echo "$m/$(basename "$f")"
        basename "$f"
      done
    fi
  done
}

# ---- Install -------------------------------------------------------------------
prefix=$scratch/prefix
if [ "$mode" = workers ]; then
  quiet cmake --install "$build" --prefix "$prefix"
  for f in bin/timing_driver bin/kelp bin/plasma_journal bin/plasma_picture bin/plasma_search \
           bin/pvm-slurm bin/pvm-slurm-rsh bin/plasma_master_watch \
           include/plasma/communicate/communicate.h \
           include/plasma/communicate/communicate_c.h include/plasma/communicate/queue_events.h \
           include/plasma/fortran/communicate.mod \
           include/plasma/timing_driver/timing_driver_c.h include/plasma/fortran/timing_driver.mod \
           include/plasma/timing_driver/sequence_tables.h \
           lib/cmake/communicate/communicate-config.cmake lib/pkgconfig/communicate.pc \
           lib/pkgconfig/communicate-fortran.pc; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
  done
  # The Python module, in the prefix's site-packages, imports from there
  # (PYTHON_PRELOAD: the sanitizers' run-time, which a sanitized module needs).
  site=("$prefix"/lib/python3*/site-packages)
  [ -e "${site[0]}/plasma/__init__.py" ] || fail "not installed: the Python module plasma"
  PYTHONPATH=${site[0]} LD_PRELOAD=${PYTHON_PRELOAD:-} ASAN_OPTIONS=detect_leaks=0 \
    /usr/bin/python3 -c 'import sys, plasma; sys.exit(not plasma.__file__.startswith(sys.argv[1]))' \
    "${site[0]}" || fail "the Python module plasma does not import from ${site[0]}"
  # plasma_search finds the installed module beside itself, with no PYTHONPATH:
  # missing tables give its own message, not an ImportError.
  said=$(cd "$scratch" && LD_PRELOAD=${PYTHON_PRELOAD:-} ASAN_OPTIONS=detect_leaks=0 \
    "$prefix/bin/plasma_search" --tables no_such_d no_such_t 2>&1) &&
    fail "plasma_search ran on missing tables"
  [ "$said" = "plasma_search: density table no_such_d: cannot open: No such file or directory" ] ||
    fail "plasma_search on missing tables: $said"

  # ---- Build the workers against the installed files only -------------------------
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  cmake_worker() {  # language -> $scratch/<language>-cmake/kelp
    quiet cmake -S "$src/examples/worker-$1" -B "$scratch/$1-cmake" -DCMAKE_PREFIX_PATH="$prefix"
    quiet cmake --build "$scratch/$1-cmake"
  }
  cmake_worker c
  cmake_worker fortran
  cmake_worker cpp
  mkdir -p "$scratch/cpp-pkgconfig" "$scratch/c-pkgconfig" "$scratch/fortran-pkgconfig"
  # shellcheck disable=SC2046  # pkg-config gives several words on purpose
  quiet "${CXX:-c++}" -std=c++20 "$src/examples/worker-cpp/worker.cpp" \
    $(pkg-config --cflags --libs communicate) -o "$scratch/cpp-pkgconfig/kelp"
  # shellcheck disable=SC2046
  quiet "${CC:-cc}" "$src/examples/worker-c/worker.c" \
    $(pkg-config --cflags --libs communicate) -o "$scratch/c-pkgconfig/kelp"
  for f in "$here/units_probe.f90" "$here/module_probe.f90" "$here/faces_probe.f90" \
           "$src/examples/driver-fortran/driver.f90"; do
    # shellcheck disable=SC2046
    (cd "$scratch/fortran-pkgconfig" && quiet "${FC:-gfortran}" "$f" \
      $(pkg-config --cflags --libs communicate-fortran) -o "$(basename "$f" .f90)")
  done
fi

# ---- Whole runs ----------------------------------------------------------------
# Processes that join PVM keep some of its library's memory until they end.
echo "leak:libpvm3.so" >"$scratch/lsan.supp"
export LSAN_OPTIONS=suppressions=$scratch/lsan.supp

# Waits until every task of the daemon has ended on its own; names those that
# have not.
workers_end() {
  local pid left
  pid=$(cat "$daemon/pvmd.pid")
  for _ in $(seq 1 300); do
    left=$(ps --ppid "$pid" -o pid=,args= || true)
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  fail "$1: workers still running 30 s after the run: $left"
}

# One whole run under a daemon of its own: the master (timing_driver unless
# MASTER names another) with the worker "kelp" of folder ep; the report is
# compared with the files of EXPECTED (default expected/).
run_with() {  # name, folder holding the worker "kelp", [KELP_OUTDIR]
  local name=$1 ep=$2 outdir=${3:-}
  local master=${MASTER:-$prefix/bin/timing_driver} expected=${EXPECTED:-$here/expected}
  local run=$scratch/run-$name
  daemon=$scratch/d-$name
  mkdir -p "$run"
  cp "$src/examples/seq_d.in" "$src/examples/seq_t.in" "$run/"
  quiet "$src/scripts/pvm-up" "$daemon" "$ep" "$run/workers"
  local status=0
  local -a env=("PVM_TMP=$daemon/tmp")
  [ -z "$outdir" ] || env+=("KELP_OUTDIR=$outdir" PVM_EXPORT=KELP_OUTDIR)
  (cd "$run" && exec env "${env[@]}" timeout 300 "$master" >stdout 2>stderr) ||
    status=$?
  [ "$status" -eq 0 ] || fail "$name: $(basename "$master") exited with $status: $(cat "$run/stderr")"
  [ ! -s "$run/stderr" ] || fail "$name: standard error: $(cat "$run/stderr")"
  compare "$run/stdout" "$expected/stdout" "$name: standard output"
  compare "$run/fort.10" "$expected/fort.10" "$name: fort.10"
  compare "$run/fort.1" "$expected/fort.1" "$name: fort.1"
  workers_end "$name"
  # What the workers wrote to their standard error lands in the daemon's log.
  if grep -l -E 'Sanitizer|runtime error' "$daemon"/tmp/pvml.* >/dev/null 2>&1; then
    fail "$name: a worker reported: $(grep -h -E -A5 'Sanitizer|runtime error' "$daemon"/tmp/pvml.*)"
  fi
  quiet "$src/scripts/pvm-down" "$daemon"
  daemon=""
  echo "$name: the report is exact"
}

if [ "$mode" = after-run ]; then
  # A worker author's projects against the folder ./run left, both ways CMake
  # finds a package folder.
  quiet cmake -S "$src/examples/worker-c" -B "$scratch/c-after-run" -Dcommunicate_DIR="$build"
  quiet cmake --build "$scratch/c-after-run"
  quiet cmake -S "$src/examples/worker-fortran" -B "$scratch/fortran-after-run" \
    -DCMAKE_PREFIX_PATH="$build"
  quiet cmake --build "$scratch/fortran-after-run"
  quiet cmake -S "$src/examples/driver-fortran" -B "$scratch/driver-after-run" \
    -DCMAKE_PREFIX_PATH="$build"
  quiet cmake --build "$scratch/driver-after-run"
  echo "the C and Fortran workers and the Fortran driver build against it"
  MASTER=$build/bin/timing_driver run_with fortran-after-run "$scratch/fortran-after-run"
  exit 0
fi

if [ "$mode" = build-tree ]; then
  # A worker project against the build folder, as a developer builds one
  # before installing: both ways CMake finds a package folder.
  quiet cmake -S "$src/examples/worker-c" -B "$scratch/c-build-tree" -Dcommunicate_DIR="$build"
  quiet cmake --build "$scratch/c-build-tree"
  quiet cmake -S "$src/examples/worker-fortran" -B "$scratch/fortran-build-tree" \
    -DCMAKE_PREFIX_PATH="$build"
  quiet cmake --build "$scratch/fortran-build-tree"
  MASTER=$build/bin/timing_driver run_with c-build-tree "$scratch/c-build-tree"
  MASTER=$build/bin/timing_driver run_with fortran-build-tree "$scratch/fortran-build-tree"

  public=$(module_headers public | paste -sd ';')
  private=$(module_headers private | paste -sd ';')
  quiet cmake -S "$here/headers_probe" -B "$scratch/headers" -Dcommunicate_DIR="$build" \
    "-DPUBLIC_HEADERS=$public" "-DPRIVATE_HEADERS=$private"
  grep -h 'public headers compile' "$scratch/step.log"
  exit 0
fi

run_with c-cmake "$scratch/c-cmake" "$scratch/run-c-cmake/out"
run_with fortran-cmake "$scratch/fortran-cmake" "$scratch/run-fortran-cmake/out"
run_with cpp-cmake "$scratch/cpp-cmake"
run_with cpp-pkgconfig "$scratch/cpp-pkgconfig"
run_with c-pkgconfig "$scratch/c-pkgconfig"

# The Fortran search driver evaluates timing_driver's generation through
# subfort: the same report, without the zone count and the elapsed times
# that timing_driver adds.
mkdir -p "$scratch/expected-driver"
sed '1d;$d' "$here/expected/stdout" >"$scratch/expected-driver/stdout"
sed '$d' "$here/expected/fort.1" >"$scratch/expected-driver/fort.1"
cp "$here/expected/fort.10" "$scratch/expected-driver/fort.10"
MASTER=$scratch/fortran-pkgconfig/driver EXPECTED=$scratch/expected-driver \
  run_with fortran-driver "$scratch/fortran-cmake"

# The workers that were given an output folder wrote their start-up records to
# kelp_std<task id> there, one file per task.
for name in c-cmake fortran-cmake; do
  files=("$scratch/run-$name/out"/kelp_std*)
  [ "${#files[@]}" -eq 48 ] || fail "$name: ${#files[@]} per-task files, expected 48"
  for f in "${files[@]}"; do
    sed 's/probe_std/kelp_std/' "$here/expected/probe_std" | head -n 5 >"$scratch/expected_std"
    head -n 5 "$f" >"$scratch/actual_std"
    compare "$scratch/actual_std" "$scratch/expected_std" "$name: $(basename "$f")"
  done
done

# ---- Probes of the Fortran module, not spawned -------------------------------------
daemon=$scratch/d-probe
quiet "$src/scripts/pvm-up" "$daemon" "$scratch/fortran-pkgconfig" "$scratch/probe-workers"
probe() {  # program, folder, [arguments]
  mkdir -p "$2"
  local status=0
  (cd "$2" && exec env "PVM_TMP=$daemon/tmp" "PROBE_OUTDIR=$2/out" \
    timeout 60 "$scratch/fortran-pkgconfig/$1" "${@:3}" >stdout 2>stderr) || status=$?
  [ "$status" -eq 0 ] || fail "$1 exited with $status: $(cat "$2/stderr")"
}

# Units: the program writes its unit 1 before and after myinit, the layer its
# own after it; each file holds exactly its own records.
probe units_probe "$scratch/units"
compare "$scratch/units/fort.1" "$here/expected/probe_fort.1" "units probe: the program's fort.1"
files=("$scratch/units/out"/probe_std*)
[ "${#files[@]}" -eq 1 ] || fail "units probe: ${#files[@]} per-task files, expected 1"
compare "${files[0]}" "$here/expected/probe_std" "units probe: the layer's $(basename "${files[0]}")"
echo "units probe: the program's unit 1 and the layer's keep to their own files"

probe module_probe "$scratch/module"
compare "$scratch/module/stdout" "$here/expected/module_probe" "module probe: standard output"
compare "$scratch/module/fort.1" "$here/expected/module_probe_fort.1" "module probe: fort.1"
echo "module probe: typed messages through the module arrive as sent"

# Routines of the module whose face must be the layer's: one case each, its
# standard output and fort.1 (none when no file is expected) compared with
# expected/faces/<case>.*; {host} is this host's name in its 30 columns.
#   case         what it shows
#   fbuff        the program's own print comes out before the layer's next line
#   getcompname  getcompname(name, width) fills exactly width characters
#   add2p_info   a count over 257 is refused with the layer's record
host30=$(printf '%-30s' "$(hostname)")
for case in fbuff getcompname add2p_info; do
  probe faces_probe "$scratch/faces-$case" "$case"
  sed "s/{host}/$host30/" "$here/expected/faces/$case.stdout" >"$scratch/expected_faces"
  compare "$scratch/faces-$case/stdout" "$scratch/expected_faces" "faces probe $case: standard output"
  if [ -e "$here/expected/faces/$case.fort.1" ]; then
    compare "$scratch/faces-$case/fort.1" "$here/expected/faces/$case.fort.1" "faces probe $case: fort.1"
  else
    [ ! -s "$scratch/faces-$case/fort.1" ] || fail "faces probe $case: fort.1: $(cat "$scratch/faces-$case/fort.1")"
  fi
  echo "faces probe: $case as the layer's"
done
quiet "$src/scripts/pvm-down" "$daemon"
daemon=""

#!/usr/bin/env bash
# Checks beyond the test suites, bounded in time (a few minutes on two cores):
#  1. the libFuzzer targets, built with clang into build-fuzz, each run for FUZZ_SECONDS
#     (default 60); any crash, invariant failure, leak or timeout fails the script and leaves
#     the reproducer in build-fuzz/artifacts/<target>/;
#     then KVE_Extract with each of its allocations failing in turn, in the same build;
#  2. valgrind memcheck on a few whole extractions (when valgrind is installed);
#  3. the peak memory of one extraction of a 640 x 640 image, reported (from the benchmark).
# Environment: FUZZ_SECONDS, FUZZ_JOBS (targets run at once; default: the cores, at most 4),
# SKIP_FUZZ=1, SKIP_VALGRIND=1.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${FUZZ_SECONDS:-60}
cores=$(nproc)
fuzz_jobs=${FUZZ_JOBS:-$(( cores > 4 ? 4 : cores ))}
targets=(bmp_buffer_fuzz cipher_fuzz extract_fuzz match_fuzz template_reader_fuzz image_loader_fuzz
         record_native_fuzz record_iso_fuzz record_iso2005_fuzz record_ansi378_fuzz
         record_iso2011_fuzz record_card_compact_fuzz record_card_normal_fuzz record_xyt_fuzz
         record_detect_fuzz)
failed=0

if [[ "${SKIP_FUZZ:-}" != 1 ]]; then
  if ! command -v clang++ >/dev/null; then
    echo "clang++ not found: cannot build the fuzz targets" >&2
    exit 1
  fi
  echo "-- fuzz targets (${fuzz_seconds} s each, ${fuzz_jobs} at a time)"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKVE_BUILD_FUZZ=ON \
    -DKVE_BUILD_TESTS=OFF -DKVE_BUILD_BENCH=OFF -DKVE_BUILD_TOOLS=ON -DKVE_BUILD_PYTHON=OFF >/dev/null
  # The tools stay configured for the image loader's target; only the fuzz targets are built.
  cmake --build build-fuzz -j "$cores" --target kve_fuzz

  run_target() {  # run_target NAME: fuzz one target; returns non-zero on a finding
    local t=$1 work=build-fuzz/work/$1 art=build-fuzz/artifacts/$1 dirs=()
    mkdir -p "$work" "$art"
    # A target without kept reproducers has no regressions folder (git keeps no empty folder).
    for d in "fuzz/corpus/$t" "fuzz/regressions/$t"; do [[ -d $d ]] && dirs+=("$d"); done
    # New inputs go to the scratch corpus (first folder); the seeds and regressions are read.
    # -timeout: one input running this long counts as a hang; -rss_limit_mb: as a blow-up.
    build-fuzz/fuzz/"$t" -max_total_time="$fuzz_seconds" -timeout=25 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$art/" \
      "$work" "${dirs[@]}" >"build-fuzz/$t.log" 2>&1
  }

  pids=() names=()
  for t in "${targets[@]}"; do
    run_target "$t" & pids+=($!) names+=("$t")
    if (( ${#pids[@]} >= fuzz_jobs )); then
      if ! wait "${pids[0]}"; then failed=1; echo "FINDING in ${names[0]}: see build-fuzz/${names[0]}.log" >&2; fi
      pids=("${pids[@]:1}") names=("${names[@]:1}")
    fi
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then failed=1; echo "FINDING in ${names[$i]}: see build-fuzz/${names[$i]}.log" >&2; fi
  done
  for t in "${targets[@]}"; do
    runs=$(grep -Eo '^#[0-9]+' "build-fuzz/$t.log" | tail -1 || true)
    echo "   $t: ${runs:-no} runs$(ls build-fuzz/artifacts/$t 2>/dev/null | sed 's/^/, artifact /' | tr '\n' ' ')"
  done
  if (( failed )); then
    echo "fuzzing found a problem; reproducers in build-fuzz/artifacts/<target>/ (add them to fuzz/regressions/<target>/)" >&2
    tail -40 build-fuzz/*.log >&2 || true
    exit 1
  fi

  echo "-- every allocation of an extraction failing in turn (AddressSanitizer, LeakSanitizer)"
  if ! build-fuzz/fuzz/alloc_failure_extract >build-fuzz/alloc_failure_extract.log 2>&1; then
    echo "allocation failure not handled (build-fuzz/alloc_failure_extract.log):" >&2
    tail -40 build-fuzz/alloc_failure_extract.log >&2
    exit 1
  fi
  sed 's/^/   /' build-fuzz/alloc_failure_extract.log
fi

# The plain build of scripts/test.sh (PLAIN_BUILD, default build) has the test programs and the
# benchmarks; configure it when it is not there, and bring both up to date.
plain=${PLAIN_BUILD:-build}
if [[ ! -f "$plain/build.ninja" ]]; then
  cmake -S . -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$plain" -j "$cores" --target kve_e2e_tests
cmake --build "$plain" -j "$cores" --target kve_bench >/dev/null 2>&1 || true

if [[ "${SKIP_VALGRIND:-}" != 1 ]]; then
  if command -v valgrind >/dev/null; then
    echo "-- valgrind memcheck on whole extractions"
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
      --track-origins=yes --quiet \
      "$plain/tests/kve_e2e_tests" --gtest_filter='StressExtract.FullExtractionsEveryModeAndFormat:KeyMaterial.*:FuzzReplay.*' \
      >"$plain/valgrind.log" 2>&1 || {
        echo "valgrind found errors ($plain/valgrind.log):" >&2
        tail -60 "$plain/valgrind.log" >&2
        exit 1
      }
    if ! grep -Eq '^\[  PASSED  \] [1-9]' "$plain/valgrind.log"; then
      echo "valgrind run passed no test ($plain/valgrind.log)" >&2
      exit 1
    fi
    grep -E '^\[  PASSED  \]' "$plain/valgrind.log"
  else
    echo "-- valgrind not installed: memcheck skipped"
  fi
fi

echo "-- peak memory of one 640 x 640 extraction (heap_peak: live heap bytes; maxrss: process)"
if [[ -x "$plain/bench/kve_bench" ]]; then
  timer=()
  [[ -x /usr/bin/time ]] && timer=(/usr/bin/time -f '   process maxrss %M KiB')
  "${timer[@]}" "$plain/bench/kve_bench" --benchmark_filter='ExtractDrawn.*640' \
    --benchmark_min_time=0.01 2>&1 |
    awk '/^BM_/ { for (i = 2; i <= NF; ++i) if ($i ~ /^heap_peak=/) print "   " $1, $i }
         /process maxrss/ { print }' || true
else
  echo "   $plain/bench/kve_bench not built: not measured"
fi
echo "-- extra checks passed"

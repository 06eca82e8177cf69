#!/bin/sh
# Set-up, build and run TORVEX on Debian.
#   ./build.sh demo    install what is missing, build tvupdate and tvmkdemo, run tvupdate on a
#                      copy of demo/
#   ./build.sh test    install what is missing, check the layers, build with sanitizers and
#                      run every test, build optimised, build and test with clang
#   ./build.sh bench   install what is missing, build and run the benchmarks
#   ./build.sh fuzz [SECONDS]  build the libFuzzer harnesses (*_fuzz.cpp) with clang and
#                      run each for SECONDS (60) on its corpus in build/fuzz/corpus/
set -eu
cd "$(dirname "$0")"
what=${1:-demo}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}

# Install the Debian packages that are not there yet (as root, or through sudo).
need=""
for pkg in cmake g++ make libgtest-dev libbenchmark-dev zlib1g-dev tmux zip python3 tzdata ccache crashmail jamnntpd binkd clang libjpeg-turbo-progs unzip arj lhasa p7zip-full unrar-free clamav sharutils; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
if [ -n "$need" ]; then
  echo "Installing:$need"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -q
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q $need
fi

# A compiler cache, when installed, makes rebuilds of unchanged sources cheap (also
# across checkouts of the tree: paths below the tree are hashed relative to it).
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  export CCACHE_BASEDIR CCACHE_NOHASHDIR
fi

# One line when a stage starts and one with its time when it ends, so that a long
# quiet stage is seen to be alive.
stage_name=""
stage_start=0
stage() {
  now=$(date +%s)
  if [ -n "$stage_name" ]; then echo "== $stage_name: done in $((now - stage_start)) s"; fi
  stage_name=$1
  stage_start=$now
  if [ -n "$stage_name" ]; then echo "== $stage_name ..."; fi
}

case "$what" in
  test)
    stage "layer check"
    .ci/layers.sh
    stage "sanitizer build (build/test)"
    cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTVX_SANITIZE=ON -DTVX_TESTS=ON $launcher >/dev/null
    cmake --build build/test -j "$jobs"
    stage "tests"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build/test -j "$jobs" --output-on-failure
    # Each test program again in a shuffled order, a few times over (the programs side
    # by side): no test may depend on what an earlier one left behind. A program's
    # output is shown when it fails.
    stage "shuffled repeats (each test program three times)"
    ls build/test/bin/*_tests | xargs -P "$jobs" -n 1 sh -c '
      name=${1##*/}; log=$PWD/build/test/Testing/$name.shuffled.log; src=$PWD
      # In the folder ctest runs it in: the build folder of its subsystem.
      dir=$(dirname "$(find build/test -name "${name}\[1\]_include.cmake" | head -n 1)")
      if (cd "$dir" && TVX_SOURCE_DIR="$src" ASAN_OPTIONS=detect_leaks=1 \
          UBSAN_OPTIONS=print_stacktrace=1 "$src/$1" --gtest_shuffle --gtest_repeat=3) >"$log" 2>&1; then
        echo "Shuffled three times: $name passed"
      else
        cat "$log"; echo "Shuffled three times: $name FAILED"; exit 255
      fi' sh
    # The optimised build must be as free of warnings as the test build.
    stage "optimised build (build/test-release)"
    cmake -S . -B build/test-release -DCMAKE_BUILD_TYPE=Release -DTVX_TESTS=ON $launcher >/dev/null
    cmake --build build/test-release -j "$jobs"
    # The other compiler the suite is built with, when it is there.
    if command -v clang++ >/dev/null 2>&1; then
      stage "clang build and tests (build/test-clang)"
      CXX=clang++ cmake -S . -B build/test-clang -DCMAKE_BUILD_TYPE=Debug -DTVX_TESTS=ON $launcher >/dev/null
      cmake --build build/test-clang -j "$jobs"
      ctest --test-dir build/test-clang -j "$jobs" --output-on-failure
    else
      echo "clang++ not installed: the clang build is skipped."
    fi
    stage ""
    ;;
  bench)
    cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTVX_TESTS=OFF -DTVX_BENCH=ON $launcher >/dev/null
    cmake --build build/bench -j "$jobs"
    # Every benchmark ends with its RESULT lines; those whose goal is not met (and any
    # benchmark that failed) are listed again at the end.
    log=build/bench/results.log
    : >"$log"
    for b in build/bench/bin/*_bench; do
      [ -x "$b" ] || continue
      ( "$b" || echo "FAILED ${b##*/} (exit code $?)" ) 2>&1 | tee -a "$log"
    done
    # (A RESULT line may follow the colour reset of the benchmark library's table.)
    notmet=$(grep -aE 'RESULT .* met=no$|^FAILED ' "$log" | sed 's/^.*RESULT /RESULT /')
    echo "== Measures whose goal is not met:"
    if [ -n "$notmet" ]; then echo "$notmet"; else echo "(none)"; fi
    ;;
  fuzz)
    seconds=${2:-60}
    CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DTVX_TESTS=OFF -DTVX_FUZZ=ON $launcher >/dev/null
    cmake --build build/fuzz -j "$jobs"
    # Each harness makes its seeds with our own writers into an empty corpus; what it
    # finds is kept in build/fuzz/crashes/ under libFuzzer's own names.
    mkdir -p build/fuzz/crashes
    failed=0
    for h in build/fuzz/bin/*_fuzz; do
      [ -x "$h" ] || continue
      name=${h##*/}
      corpus=build/fuzz/corpus/$name
      mkdir -p "$corpus"
      echo "Fuzzing $name for $seconds s"
      if ! TVX_FUZZ_SEEDS="$corpus" "$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -artifact_prefix=build/fuzz/crashes/"$name"- "$corpus" >build/fuzz/"$name".log 2>&1; then
        tail -n 40 build/fuzz/"$name".log
        echo "$name FAILED (log in build/fuzz/$name.log)"
        failed=1
      fi
    done
    exit "$failed"
    ;;
  demo)
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTVX_TESTS=OFF $launcher >/dev/null
    # Only what the demo runs: the update utility and the demo generator.
    cmake --build build/release -j "$jobs" --target tvupdate tvmkdemo
    if [ -x build/release/bin/tvupdate ]; then
      scratch=$(mktemp -d "${TMPDIR:-/tmp}/tvx-demo-XXXXXX")
      cp -R demo/. "$scratch/"
      echo "Demo data copied to $scratch/"
      rc=0
      TORVEX="$scratch" build/release/bin/tvupdate /FORCE "$scratch/" || rc=$?
      # The screen was cleared meanwhile: say again where the demo data is.
      echo "Demo data copied to $scratch/ (tvupdate ended with exit code $rc)"
      echo "Run the demo again on that folder with:"
      echo "  build/release/bin/tvupdate /FORCE $scratch/"
      exit "$rc"
    else
      echo "Built the library; the update utility tvupdate is not part of this build yet."
    fi
    ;;
  *) echo "usage: $0 demo|test|bench|fuzz [SECONDS]" >&2; exit 2 ;;
esac

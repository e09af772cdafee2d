#!/usr/bin/env bash
# Builds Kelvara with its tests and benchmarks and runs the whole test suite:
# as is, under a decimal-comma locale and a Chinese one, the receive handler's fuzz target for a
# bounded time, and the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer and under ThreadSanitizer; last, clang-tidy over src/.
set -euo pipefail
cd "$(dirname "$0")/.."

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs=$(nproc)
export KELVARA_REQUIRE_LOCALES=1

# Each stage's wall time, printed as it ends and again in a table at the end.
stage_name=""
stage_start=0
run_start=$SECONDS
stage_table=""
stage() {
    end_stage
    stage_name=$1
    stage_start=$SECONDS
    echo "== $1"
}
end_stage() {
    if [ -n "$stage_name" ]; then
        local took=$((SECONDS - stage_start))
        printf '== %s: %d min %02d s\n' "$stage_name" $((took / 60)) $((took % 60))
        stage_table+=$(printf '%6d s  %s' "$took" "$stage_name")$'\n'
    fi
    stage_name=""
}

print_stage_times() {
    end_stage
    echo "== Stage times"
    printf '%s' "$stage_table"
    printf '%6d s  in all\n' $((SECONDS - run_start))
}
trap print_stage_times EXIT

stage "Dependencies"
bash scripts/deps.sh

stage "Build"
cmake --preset default -DKELVARA_WERROR=$werror >/dev/null
cmake --build build --parallel "$jobs"

stage "Test suite"
ctest --test-dir build --output-on-failure --parallel 2

# Again under two locales, the tests whose checks depend on it (label "locale": numbers and
# times written or read as text).
stage "Locale tests under fi_FI.UTF-8 (decimal comma, '.' as time separator)"
LC_ALL=fi_FI.UTF-8 LANG=fi_FI.UTF-8 ctest --test-dir build --output-on-failure --parallel 2 -L locale --no-tests=error

stage "Locale tests under zh_TW.UTF-8 (the hour as a word in the time format)"
LC_ALL=zh_TW.UTF-8 LANG=zh_TW.UTF-8 ctest --test-dir build --output-on-failure --parallel 2 -L locale --no-tests=error

stage "Build the receive handler's fuzz target"
cmake --preset fuzz -DKELVARA_WERROR=$werror >/dev/null
cmake --build build-fuzz --parallel "$jobs"

stage "Fuzzing the receive handler (${KELVARA_FUZZ_SECONDS:-120} s)"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"; print_stage_times' EXIT
cp tests/fuzz/corpus/* "$corpus/"
build-fuzz/tests/fuzz/fuzz_receiver -max_total_time="${KELVARA_FUZZ_SECONDS:-120}" \
    -print_final_stats=1 "$corpus" 2>&1 | tail -n 12

stage "Build under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan -DKELVARA_WERROR=$werror >/dev/null
cmake --build build-asan --parallel "$jobs"

stage "Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --preset asan --parallel 2

# Work crosses threads through HandoffQueue, whose locks ThreadSanitizer sees; what Debian's Qt
# does inside itself, unseen, is left out in tests/tsan.supp.
stage "Build under ThreadSanitizer"
cmake --preset tsan -DKELVARA_WERROR=$werror >/dev/null
cmake --build build-tsan --parallel "$jobs"

stage "Test suite under ThreadSanitizer"
ctest --preset tsan --parallel 2

stage "clang-tidy over src/"
bash scripts/tidy.sh

#!/usr/bin/env bash
# Builds Kelvara with its tests and benchmarks and runs the whole test suite:
# as is, under a decimal-comma locale and a Chinese one, the receive handler's fuzz target for a
# bounded time, and the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer and under ThreadSanitizer; last, clang-tidy over src/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs=$(nproc)
export KELVARA_REQUIRE_LOCALES=1

echo "== Build"
cmake --preset default -DKELVARA_WERROR=$werror >/dev/null
cmake --build build --parallel "$jobs"

echo "== Test suite"
ctest --test-dir build --output-on-failure --parallel 2

echo "== Test suite under fi_FI.UTF-8 (decimal comma, '.' as time separator)"
LC_ALL=fi_FI.UTF-8 LANG=fi_FI.UTF-8 ctest --test-dir build --output-on-failure --parallel 2

echo "== Test suite under zh_TW.UTF-8 (the hour as a word in the time format; soak test left out)"
LC_ALL=zh_TW.UTF-8 LANG=zh_TW.UTF-8 ctest --test-dir build --output-on-failure --parallel 2 -E tst_soak

echo "== Fuzzing the receive handler (${KELVARA_FUZZ_SECONDS:-120} s)"
cmake --preset fuzz -DKELVARA_WERROR=$werror >/dev/null
cmake --build build-fuzz --parallel "$jobs"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tests/fuzz/corpus/* "$corpus/"
build-fuzz/tests/fuzz/fuzz_receiver -max_total_time="${KELVARA_FUZZ_SECONDS:-120}" \
    -print_final_stats=1 "$corpus" 2>&1 | tail -n 12

echo "== Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan -DKELVARA_WERROR=$werror >/dev/null
cmake --build build-asan --parallel "$jobs"
ctest --preset asan --parallel 2

# Work crosses threads through HandoffQueue, whose locks ThreadSanitizer sees; what Debian's Qt
# does inside itself, unseen, is left out in tests/tsan.supp.
echo "== Test suite under ThreadSanitizer"
cmake --preset tsan -DKELVARA_WERROR=$werror >/dev/null
cmake --build build-tsan --parallel "$jobs"
ctest --preset tsan --parallel 2

echo "== clang-tidy over src/"
bash scripts/tidy.sh

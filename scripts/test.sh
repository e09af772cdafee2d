#!/usr/bin/env bash
# Builds Kelvara with its tests and benchmarks and runs the whole test suite,
# once as is and once under a decimal-comma locale.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=${KELVARA_BUILD_DIR:-build}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_WERROR=$werror
cmake --build "$build" --parallel "$(nproc)"

export KELVARA_REQUIRE_LOCALES=1
echo "== Test suite"
ctest --test-dir "$build" --output-on-failure --parallel 2
echo "== Test suite under fi_FI.UTF-8 (decimal comma, '.' as time separator)"
LC_ALL=fi_FI.UTF-8 LANG=fi_FI.UTF-8 ctest --test-dir "$build" --output-on-failure --parallel 2

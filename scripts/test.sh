#!/usr/bin/env bash
# Builds Kelvara with its tests and benchmarks and runs the whole test suite: as is, its
# locale-dependent tests under a decimal-comma locale and a Chinese one, the receive handler's
# fuzz target for a fixed number of inputs, the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer and under ThreadSanitizer, and clang-tidy over src/.
#
# The tests spend most of their time waiting (on timers, ports, child programs), so the builds
# for the sanitizers, the fuzzer and clang-tidy run beside them at the lowest priority, on the
# CPU the tests leave idle; the tests are therefore always run on a busy machine. Each stage's
# time is printed as it ends, and all of them in a table at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs=$(nproc)
fuzz_runs=${KELVARA_FUZZ_RUNS:-600000}
export KELVARA_REQUIRE_LOCALES=1

logs=$(mktemp -d)
run_start=$SECONDS
stage_name=""
stage_start=0
stage_table=""

record_time() { # SECONDS NAME
    stage_table+=$(printf '%6d s  %s' "$1" "$2")$'\n'
}
end_stage() {
    if [ -n "$stage_name" ]; then
        local took=$((SECONDS - stage_start))
        printf '== %s: %d min %02d s\n' "$stage_name" $((took / 60)) $((took % 60))
        record_time "$took" "$stage_name"
    fi
    stage_name=""
}
stage() { # NAME: a stage in the foreground, until the next one starts
    end_stage
    stage_name=$1
    stage_start=$SECONDS
    echo "== $1"
}
print_stage_times() {
    end_stage
    echo "== Stage times (\"beside\": run at low priority beside the stages above it)"
    printf '%s' "$stage_table"
    printf '%6d s  in all\n' $((SECONDS - run_start))
}
beside_groups=()
cleanup() {
    local status=$?
    # Whatever still runs beside is of no use once the script ends.
    for group in "${beside_groups[@]}"; do
        kill -- "-$group" 2>/dev/null || true
    done
    print_stage_times
    rm -rf "$logs"
    exit $status
}
trap cleanup EXIT

# Steps run one after the other in the background, at the lowest priority, in a process group
# of their own. Each writes its output to a log and "STATUS SECONDS" to a file when it ends; a
# failed step skips the rest.
step_file() { # NAME: where a step's log and status go
    echo "$logs/${1//[^A-Za-z0-9]/_}"
}
beside() { # NAME COMMAND NAME COMMAND ...
    set -m
    (
        failed=""
        while [ $# -gt 0 ]; do
            name=$1 command=$2
            shift 2
            file=$(step_file "$name")
            if [ -n "$failed" ]; then
                echo "not run: $failed failed" >"$file.log"
                echo "125 0" >"$file.status"
                continue
            fi
            start=$SECONDS
            status=0
            nice -n 19 bash -c "$command" >"$file.log" 2>&1 || status=$?
            echo "$status $((SECONDS - start))" >"$file.status"
            [ "$status" -eq 0 ] || failed=$name
        done
    ) &
    beside_groups+=($!)
    set +m
}
# Waits for a step run beside; shows the end of its log, or all of it if it failed.
await() { # NAME [LINES]
    local name=$1 lines=${2:-3}
    local file
    file=$(step_file "$name")
    while [ ! -f "$file.status" ]; do
        if ! kill -0 "${beside_groups[@]}" 2>/dev/null && [ ! -f "$file.status" ]; then
            echo "== $name: the steps beside ended without it" >&2
            exit 1
        fi
        sleep 1
    done
    local status took
    read -r status took <"$file.status"
    echo "== $name (beside)"
    if [ "$status" -ne 0 ]; then
        cat "$file.log"
        echo "== $name: failed ($status)"
        record_time "$took" "$name (beside, failed)"
        exit 1
    fi
    tail -n "$lines" "$file.log"
    printf '== %s (beside): %d min %02d s\n' "$name" $((took / 60)) $((took % 60))
    record_time "$took" "$name (beside)"
}

stage "Dependencies"
bash scripts/deps.sh

stage "Build"
cmake --preset default -DKELVARA_WERROR=$werror >/dev/null
cmake --build build --parallel "$jobs"
end_stage

# Work crosses threads through HandoffQueue, whose locks ThreadSanitizer sees; what Debian's Qt
# does inside itself, unseen, is left out in tests/tsan.supp.
corpus=$logs/corpus
mkdir "$corpus"
cp tests/fuzz/corpus/* "$corpus/"
beside \
    "Build under AddressSanitizer and UndefinedBehaviorSanitizer" \
    "cmake --preset asan -DKELVARA_WERROR=$werror >/dev/null && cmake --build build-asan --parallel $jobs" \
    "Build under ThreadSanitizer" \
    "cmake --preset tsan -DKELVARA_WERROR=$werror >/dev/null && cmake --build build-tsan --parallel $jobs" \
    "Build the receive handler's fuzz target" \
    "cmake --preset fuzz -DKELVARA_WERROR=$werror >/dev/null && cmake --build build-fuzz --parallel $jobs" \
    "Fuzzing the receive handler ($fuzz_runs inputs)" \
    "build-fuzz/tests/fuzz/fuzz_receiver -runs=$fuzz_runs -print_final_stats=1 '$corpus'" \
    "clang-tidy over src/" \
    "bash scripts/tidy.sh build-tidy"

stage "Test suite"
ctest --test-dir build --output-on-failure --parallel 2

# Again under two locales, the tests whose checks depend on it (label "locale": numbers and
# times written or read as text).
stage "Locale tests under fi_FI.UTF-8 (decimal comma, '.' as time separator)"
LC_ALL=fi_FI.UTF-8 LANG=fi_FI.UTF-8 ctest --test-dir build --output-on-failure --parallel 2 \
    -L locale --no-tests=error

stage "Locale tests under zh_TW.UTF-8 (the hour as a word in the time format)"
LC_ALL=zh_TW.UTF-8 LANG=zh_TW.UTF-8 ctest --test-dir build --output-on-failure --parallel 2 \
    -L locale --no-tests=error

stage "Waiting for the AddressSanitizer build"
await "Build under AddressSanitizer and UndefinedBehaviorSanitizer"

stage "Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --preset asan --parallel 2

stage "Waiting for the ThreadSanitizer build"
await "Build under ThreadSanitizer"

stage "Test suite under ThreadSanitizer"
ctest --preset tsan --parallel 2

stage "Waiting for the fuzzer and clang-tidy"
await "Build the receive handler's fuzz target" 1
await "Fuzzing the receive handler ($fuzz_runs inputs)" 12
await "clang-tidy over src/" 1

#!/usr/bin/env bash
# Continuing a large recording against starting a new one, in kelvara-logger
# and in the window (offscreen), both sampling the simulator: the seconds
# from the start of the program to its first new sample in the file, and its
# resident memory then. One line per run:
#   program=<logger|window> recording=<new|given> first_sample_s=<t> rss_mb=<m>
# Usage: bench/continue_recording.sh BUILD_DIR RECORDING [RUNS]
# The recording gets the runs' samples appended.
set -euo pipefail
build=${1:?build dir}
given=${2:?recording to continue}
runs=${3:-1}
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; kill $(jobs -p) 2>/dev/null; wait; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen

"$build/tools/kelvara-sim" >"$work/port" 2>/dev/null &
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/port")

newest() { [ -s "$1" ] && sqlite3 "$1" "SELECT coalesce(max(id), 0) FROM sample" 2>/dev/null || echo 0; }

measure() {
    local program=$1 file=$2 label=$3
    local before start now
    before=$(newest "$file")
    start=$(date +%s.%N)
    case $program in
    logger) "$build/src/app/kelvara-logger" --port "$port" --record "$file" --quiet & ;;
    window) "$build/src/app/kelvara" --port "$port" --record "$file" --connect 2>/dev/null & ;;
    esac
    pid=$!
    until [ "$(newest "$file")" -gt "$before" ]; do sleep 0.01; done
    now=$(date +%s.%N)
    local rss
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
    awk -v p="$program" -v l="$label" -v a="$start" -v b="$now" -v r="$rss" \
        'BEGIN { printf "program=%s recording=%s first_sample_s=%.2f rss_mb=%.1f\n", p, l, b - a, r / 1024 }'
}

for _ in $(seq "$runs"); do
    for program in logger window; do
        rm -f "$work/new.kelvara"*
        measure "$program" "$work/new.kelvara" new
        measure "$program" "$given" given
    done
done

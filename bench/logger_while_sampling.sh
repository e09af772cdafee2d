#!/usr/bin/env bash
# CPU and memory of kelvara-logger while it samples once a second from the
# simulator streaming at 9600 baud, recording every sample. Prints one line:
#   cpu_percent_of_one_core=<x> peak_rss_mb=<y> seconds=<s>
# Usage: bench/logger_while_sampling.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?build dir}
seconds=${2:-60}
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; kill $(jobs -p) 2>/dev/null; wait; rm -rf "$work"' EXIT

"$build/tools/kelvara-sim" >"$work/port" 2>/dev/null &
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/port")

"$build/src/app/kelvara-logger" --port "$port" --record "$work/run.kelvara" --quiet &
pid=$!
sleep 5 # start-up and first ticks

# Time on a CPU in nanoseconds, all threads (the scheduler's own count,
# not the 10 ms ticks of /proc/PID/stat).
ticks() { cat /proc/"$1"/task/*/schedstat | awk '{ n += $1 } END { printf "%.0f", n }'; }
hz=1000000000
before=$(ticks "$pid")
sleep "$seconds"
after=$(ticks "$pid")
peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
awk -v a="$after" -v b="$before" -v hz="$hz" -v s="$seconds" -v peak="$peak" \
    'BEGIN { printf "cpu_percent_of_one_core=%.2f peak_rss_mb=%.1f seconds=%d\n", 100 * (a - b) / hz / s, peak / 1024, s }'

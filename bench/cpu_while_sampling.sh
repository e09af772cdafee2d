#!/usr/bin/env bash
# CPU use of Kelvara while it samples once a second from the simulator
# streaming at 9600 baud, under a virtual display. Prints one line:
#   cpu_percent_of_one_core=<x> seconds=<s>
# Usage: bench/cpu_while_sampling.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?build dir}
seconds=${2:-60}
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; kill $(jobs -p) 2>/dev/null; wait; rm -rf "$work"' EXIT

"$build/tools/kelvara-sim" >"$work/port" 2>/dev/null &
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/port")

HOME="$work" xvfb-run -a -s "-screen 0 1024x768x24" "$build/src/app/kelvara" --port "$port" --connect \
    >/dev/null 2>&1 &
for _ in $(seq 100); do
    pid=$(pgrep -n -f "^$build/src/app/kelvara --port $port" || true)
    [ -n "$pid" ] && break
    sleep 0.1
done
[ -n "$pid" ] || { echo "kelvara did not start" >&2; exit 1; }
sleep 5 # start-up and first ticks

# Time on a CPU in nanoseconds, all threads (the scheduler's own count,
# not the 10 ms ticks of /proc/PID/stat).
ticks() { cat /proc/"$1"/task/*/schedstat | awk '{ n += $1 } END { printf "%.0f", n }'; }
hz=1000000000
before=$(ticks "$pid")
sleep "$seconds"
after=$(ticks "$pid")
awk -v a="$after" -v b="$before" -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "cpu_percent_of_one_core=%.2f seconds=%d\n", 100 * (a - b) / hz / s, s }'

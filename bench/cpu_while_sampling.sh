#!/usr/bin/env bash
# CPU use of Kelvara while it samples once a second from the simulator streaming at 9600 baud and
# records, on a display. Prints one line:
#   cpu_percent_of_one_core=<x> seconds=<s>
# With --run-view, a run view of the recording being written is open beside the window
# (`kelvara --view`, a process of its own, growing as samples come) and the line gains
#   run_view_cpu_percent_of_one_core=<y>
# Usage: bench/cpu_while_sampling.sh BUILD_DIR [SECONDS] [--run-view]
# The display is $DISPLAY when set, else an Xvfb of the script's own (xvfb installed).
set -euo pipefail
build=${1:?build dir}
seconds=${2:-60}
run_view=${3:-}
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    # Xvfb picks a free display and writes its number once it takes clients.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(head -n 1 "$work/display")"
fi
export QT_QPA_PLATFORM=xcb

"$build/tools/kelvara-sim" >"$work/port" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/port")

recording=$work/run.kelvara
HOME="$work" "$build/src/app/kelvara" --port "$port" --connect --record "$recording" \
    >"$work/kelvara.log" 2>&1 &
pid=$!
pids+=("$pid")
view=
if [ "$run_view" = --run-view ]; then
    for _ in $(seq 100); do [ -s "$recording" ] && break; sleep 0.1; done
    sleep 2 # a few samples to show
    HOME="$work" "$build/src/app/kelvara" --view "$recording" >"$work/view.log" 2>&1 &
    view=$!
    pids+=("$view")
fi
sleep 5 # start-up and first ticks
for p in "$pid" $view; do
    kill -0 "$p" 2>/dev/null || { echo "kelvara ended:" >&2; cat "$work"/*.log >&2; exit 1; }
done

# Time on a CPU in nanoseconds, all threads (the scheduler's own count,
# not the 10 ms ticks of /proc/PID/stat).
ticks() { cat /proc/"$1"/task/*/schedstat | awk '{ n += $1 } END { printf "%.0f", n }'; }
before=$(ticks "$pid")
[ -n "$view" ] && view_before=$(ticks "$view")
sleep "$seconds"
after=$(ticks "$pid")
[ -n "$view" ] && view_after=$(ticks "$view")
line=$(awk -v a="$after" -v b="$before" -v s="$seconds" \
    'BEGIN { printf "cpu_percent_of_one_core=%.2f seconds=%d", 100 * (a - b) / 1e9 / s, s }')
if [ -n "$view" ]; then
    line+=$(awk -v a="$view_after" -v b="$view_before" -v s="$seconds" \
        'BEGIN { printf " run_view_cpu_percent_of_one_core=%.2f", 100 * (a - b) / 1e9 / s }')
fi
echo "$line"

#!/usr/bin/env bash
# Builds Kelvara and runs it on the simulated thermometer: starts kelvara-sim
# on a pseudo-terminal and opens Kelvara on that port, connected.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=${KELVARA_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target kelvara kelvara-sim

portfile=$(mktemp)
"$build/tools/kelvara-sim" "$@" >"$portfile" &
sim=$!
trap 'kill $sim 2>/dev/null; rm -f "$portfile"' EXIT
# Stopped from outside: take the program, its display and the simulator along.
trap 'trap - INT TERM; kill 0' INT TERM
for _ in $(seq 50); do [ -s "$portfile" ] && break; sleep 0.1; done
port=$(head -n 1 "$portfile")
echo "Simulated thermometer on $port"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running under xvfb-run (nothing will be visible)."
    xvfb-run -a "$build/src/app/kelvara" --port "$port" --connect
else
    "$build/src/app/kelvara" --port "$port" --connect
fi

#!/usr/bin/env bash
# A real Prometheus scrapes the logger: the simulator feeds the logger, the
# logger serves /metrics, Prometheus scrapes it every second, and the value
# Prometheus stores for a channel is one the logger showed in
# /api/v1/readings (converted to degrees Celsius where the channel shows °F).
#
# prometheus_scrape.sh LOGGER SIM
set -euo pipefail

logger_program=$1
sim_program=$2

if ! command -v prometheus >/dev/null; then
    if [[ -n ${CI:-} ]]; then
        echo "prometheus is missing (Debian's package prometheus)" >&2
        exit 1
    fi
    echo "prometheus is missing: skipped" >&2
    exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do
        echo "--- $log" >&2
        tail -n 20 "$log" >&2 || true
    done
    exit 1
}

# A port nobody listens on now, from the system.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The thermometer shows one reading, overwritten by every frame: at 7 frames
# a second over ten channels, each 1 s tick finds another channel, so both
# its °C channels (1 to 5) and its °F channels (6 to 10) are sampled.
"$sim_program" --rate 7 >"$work/sim.out" 2>"$work/sim.log" &
pids+=($!)
for _ in $(seq 100); do
    [[ -s $work/sim.out ]] && break
    sleep 0.1
done
port_path=$(head -n1 "$work/sim.out")
[[ -n $port_path ]] || fail "the simulator gave no port"

# The logger picks its own port (0) and says which: no race for it.
"$logger_program" --port "$port_path" --no-record --interval 1 --http 127.0.0.1:0 \
    >"$work/logger.out" 2>"$work/logger.log" &
pids+=($!)
logger_url=
for _ in $(seq 150); do
    logger_url=$(grep -o 'serving http://127\.0\.0\.1:[0-9]*/' "$work/logger.log" |
        head -n1 | cut -d' ' -f2) || true
    [[ -n $logger_url ]] && break
    sleep 0.1
done
[[ -n $logger_url ]] || fail "the logger did not say where it serves"
logger_target=${logger_url#http://}
logger_target=${logger_target%/}

cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: kelvara
    static_configs:
      - targets: ['$logger_target']
EOF

# Prometheus needs a port of its own; one taken in between is tried again.
prometheus_port=
for _ in 1 2 3; do
    prometheus_port=$(free_port)
    prometheus --config.file "$work/prometheus.yml" --storage.tsdb.path "$work/tsdb" \
        --web.listen-address "127.0.0.1:$prometheus_port" >"$work/prometheus.log" 2>&1 &
    prometheus_pid=$!
    for _ in $(seq 100); do
        curl -fs "http://127.0.0.1:$prometheus_port/-/ready" >/dev/null 2>&1 && break
        kill -0 "$prometheus_pid" 2>/dev/null || break
        sleep 0.2
    done
    if kill -0 "$prometheus_pid" 2>/dev/null; then
        pids+=("$prometheus_pid")
        break
    fi
    prometheus_port=
done
[[ -n $prometheus_port ]] || fail "prometheus did not start"

query() {
    curl -fsG "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode "query=$1"
}

# The logger's readings now and then, kept for the comparison: the value
# changes every second, so Prometheus' latest may be one of the last few.
seen=$work/seen.txt
: >"$seen"
found=
for _ in $(seq 60); do
    curl -fs "${logger_url}api/v1/readings" >>"$seen" && echo >>"$seen"
    answer=$(query 'kelvara_temperature_celsius' || true)
    if [[ -n $answer ]] && python3 -c '
import json, sys
units = {r["metric"]["unit"] for r in json.loads(sys.argv[1])["data"]["result"]}
sys.exit(0 if {"C", "F"} <= units else 1)' "$answer"; then
        found=$answer
        break
    fi
    sleep 1
done
[[ -n $found ]] || fail "Prometheus has no kelvara_temperature_celsius series in C and in F"

# A couple more readings, then Prometheus' latest must be among them.
for _ in 1 2; do
    sleep 1
    curl -fs "${logger_url}api/v1/readings" >>"$seen" && echo >>"$seen"
done
answer=$(query 'kelvara_temperature_celsius')
python3 - "$answer" "$seen" <<'EOF' || fail "Prometheus' value is none the logger showed"
import json, sys
result = json.loads(sys.argv[1])["data"]["result"]
shown = {}  # channel -> every temperature shown, in degrees Celsius
with open(sys.argv[2]) as f:
    for line in f:
        if not line.strip():
            continue
        for c in json.loads(line)["channels"]:
            t = c["temperature"]
            if t is None:
                continue
            celsius = (t - 32) * 5 / 9 if c["unit"] == "F" else t
            shown.setdefault(str(c["channel"]), []).append((celsius, c["unit"]))
checked = 0
for series in result:
    labels = series["metric"]
    channel = labels["channel"]
    value = float(series["value"][1])
    candidates = shown.get(channel, [])
    if not any(abs(value - c) <= 1e-9 and u == labels["unit"] for c, u in candidates):
        print(f"channel {channel}: Prometheus has {value} {labels}, the logger showed "
              f"{candidates[-5:]}", file=sys.stderr)
        sys.exit(1)
    if labels.get("job") != "kelvara":
        print(f"unexpected labels {labels}", file=sys.stderr)
        sys.exit(1)
    checked += 1
print(f"{checked} channels as Prometheus stored them match the logger's readings: "
      + ", ".join(f'{s["metric"]["channel"]} ({s["metric"]["unit"]})' for s in result))
sys.exit(0 if checked else 1)
EOF

# Every scrape succeeded: the target is up.
up=$(query 'up{job="kelvara"}')
python3 -c '
import json, sys
r = json.loads(sys.argv[1])["data"]["result"]
sys.exit(0 if r and r[0]["value"][1] == "1" else 1)' "$up" || fail "the target is not up: $up"
echo "PASS"

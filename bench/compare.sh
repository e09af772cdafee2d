#!/usr/bin/env bash
# Runs the tick, recording and publishing benchmarks of two builds side by side, in one run, and
# prints a Markdown table of the medians with the ratio new / base. The two builds take turns, so
# both see the same noise of a shared machine.
# Usage: bash bench/compare.sh BASE_BUILD_DIR NEW_BUILD_DIR [LABEL_BASE] [LABEL_NEW]
# Build the benchmarks in both first, e.g. for an earlier commit:
#   git worktree add /tmp/base <commit> && cmake -S /tmp/base -B /tmp/base/build -G Ninja \
#     -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build /tmp/base/build --target bench_sampling \
#     bench_recording bench_publish
set -euo pipefail
base=$1
new=$2
label_base=${3:-base}
label_new=${4:-new}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export QT_QPA_PLATFORM=offscreen

# name of the benchmark program and the filter of the benchmarks compared
runs=(
    "bench_sampling tickCost|tickRecording"
    "bench_recording ^tick/"
    "bench_publish tickWork"
)
for round in $(seq "${KELVARA_COMPARE_ROUNDS:-3}"); do
    for r in "${runs[@]}"; do
        set -- $r
        for side in base new; do
            dir=$base
            [ "$side" = new ] && dir=$new
            echo "== round $round: $1 ($side)" >&2
            "$dir/bench/$1" --benchmark_filter="$2" --benchmark_format=json \
                --benchmark_out="$out/$1.$side.$round.json" --benchmark_out_format=json \
                >/dev/null 2>"$out/err" || { cat "$out/err" >&2; exit 1; }
        done
    done
done

python3 - "$out" "$label_base" "$label_new" <<'PY'
import glob, json, os, statistics, sys
out, label_base, label_new = sys.argv[1:4]
def times(side):
    t = {}
    for path in sorted(glob.glob(os.path.join(out, f"*.{side}.*.json"))):
        for b in json.load(open(path))["benchmarks"]:
            # The tick's own thread: CPU time where the benchmark measures a thread's work.
            value = b["cpu_time"] if b["name"].startswith("tickWork") else b["real_time"]
            t.setdefault((b["name"], b["time_unit"]), []).append(value)
    return t
base, new = times("base"), times("new")
print(f"| Benchmark | {label_base} | {label_new} | {label_new} / {label_base} |")
print("|---|---|---|---|")
for key in base:
    if key not in new:
        continue
    name, unit = key
    b, n = statistics.median(base[key]), statistics.median(new[key])
    print(f"| `{name}` | {b:.1f} {unit} | {n:.1f} {unit} | {n / b:.2f} |")
PY

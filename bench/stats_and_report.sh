#!/usr/bin/env bash
# kelvara-export --stats and --report of a whole long recording, each timed in turn over a few
# rounds. Prints key=value lines on standard output (the median and the slowest round of each,
# the peak resident memory, the report's pages), the figures of each round on standard error.
# Usage: bash bench/stats_and_report.sh [BUILD_DIR [SAMPLES [ROUNDS [WORK_DIR]]]]
#   BUILD_DIR defaults to build (make_recording and kelvara-export built), SAMPLES to 10000000,
#   ROUNDS to 3. The recording and the outputs go to WORK_DIR (a temporary folder by default,
#   removed afterwards; a recording of that many samples already there is used again).
# Limits: --stats 1 s, --report 3 s, for 10 M samples.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
samples=${2:-10000000}
rounds=${3:-3}
work=${4:-}
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
exporter=${KELVARA_EXPORT:-$build/src/app/kelvara-export}
maker=$build/bench/make_recording
for tool in "$exporter" /usr/bin/time; do
    [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
command -v pdfinfo >/dev/null || { echo "missing pdfinfo (poppler-utils)" >&2; exit 1; }

recording=$work/bench-$samples.kelvara
if [ ! -s "$recording" ]; then
    rm -f "$recording" "$recording-wal" "$recording-shm"
    [ -x "$maker" ] || { echo "missing $maker" >&2; exit 1; }
    "$maker" --samples "$samples" "$recording" >/dev/null
fi
# Once to bring the file into the page cache, as the rounds find it.
"$exporter" "$recording" --stats -o /dev/null

stats=()
reports=()
peak_kb=0
for ((r = 1; r <= rounds; r++)); do
    for what in stats report; do
        if [ "$what" = stats ]; then
            args=(--stats -o "$work/stats.csv")
        else
            args=(--report "$work/report.pdf")
        fi
        /usr/bin/time -f "%e %M" -o "$work/time.txt" "$exporter" "$recording" "${args[@]}" 2>/dev/null
        read -r wall kb <"$work/time.txt"
        echo "round $r: $what $wall s, $kb KB" >&2
        [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
        if [ "$what" = stats ]; then stats+=("$wall"); else reports+=("$wall"); fi
    done
done
pages=$(pdfinfo "$work/report.pdf" | awk '/^Pages:/ { print $2 }')
python3 - "${stats[*]}" "${reports[*]}" "$peak_kb" "$pages" "$samples" <<'PY'
import statistics, sys
stats = [float(x) for x in sys.argv[1].split()]
reports = [float(x) for x in sys.argv[2].split()]
print(f"samples={sys.argv[5]}")
print(f"stats_median_s={statistics.median(stats):.2f}")
print(f"stats_slowest_s={max(stats):.2f}")
print(f"report_median_s={statistics.median(reports):.2f}")
print(f"report_slowest_s={max(reports):.2f}")
print(f"peak_rss_mb={int(sys.argv[3]) / 1024:.0f}")
print(f"report_pages={sys.argv[4]}")
PY

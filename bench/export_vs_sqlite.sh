#!/usr/bin/env bash
# kelvara-export of a recording to CSV against the sqlite3 shell writing exactly the same bytes,
# taking turns in one run. Prints key=value lines on standard output (medians over the rounds),
# the figures of each round on standard error.
# Usage: bash bench/export_vs_sqlite.sh [BUILD_DIR [SAMPLES [ROUNDS [WORK_DIR]]]]
#   BUILD_DIR defaults to build (make_recording and kelvara-export built), SAMPLES to 1000000,
#   ROUNDS to 5. The recording and the outputs go to WORK_DIR (a temporary folder by default,
#   removed afterwards; a recording of that many samples already there is used again).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
samples=${2:-1000000}
rounds=${3:-5}
work=${4:-}
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
# KELVARA_EXPORT: another kelvara-export to time (an earlier build).
exporter=${KELVARA_EXPORT:-$build/src/app/kelvara-export}
maker=$build/bench/make_recording
for tool in "$exporter" /usr/bin/time; do
    [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "missing sqlite3" >&2; exit 1; }

recording=$work/bench-$samples.kelvara
if [ ! -s "$recording" ]; then
    rm -f "$recording" "$recording-wal" "$recording-shm"
    [ -x "$maker" ] || { echo "missing $maker" >&2; exit 1; }
    "$maker" --samples "$samples" "$recording" >/dev/null
fi

# What kelvara-export writes, by the sqlite3 shell: local time in the offset it was taken at with
# that offset, the texts as recorded, a missing status as 0, CR LF line ends.
sql="SELECT strftime('%Y-%m-%dT%H:%M:%S', utc_ms / 1000 + utc_offset_s, 'unixepoch')
       || CASE WHEN utc_offset_s < 0 THEN '-' ELSE '+' END
       || printf('%02d:%02d', abs(utc_offset_s) / 3600, abs(utc_offset_s) / 60 % 60) AS time,
     channel, type, lo_hi, set_point, measured AS temperature, unit, ifnull(status, 0) AS status
     FROM sample ORDER BY id"
# Both read the file as it is, without a write-ahead log (nothing beside it is written).
uri="file:$recording?immutable=1"

# Runs a command with standard output to a file; prints "wall_s cpu_s peak_kb".
measure() {
    local out=$1
    shift
    /usr/bin/time -v -o "$work/time.txt" "$@" >"$out"
    awk -F': ' '
        /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + p[i] }
        /User time/ { cpu += $2 } /System time/ { cpu += $2 }
        /Maximum resident set size/ { rss = $2 }
        END { printf "%.2f %.2f %d\n", wall, cpu, rss }' "$work/time.txt"
}
run_export() { measure "$work/export.csv" "$exporter" "$recording"; }
run_sqlite() { measure "$work/sqlite.csv" sqlite3 -readonly -csv -header -newline $'\r\n' "$uri" "$sql"; }

results=()
for ((round = 1; round <= rounds; ++round)); do
    # Taking turns, each first every other round.
    if ((round % 2)); then
        e=$(run_export); s=$(run_sqlite)
    else
        s=$(run_sqlite); e=$(run_export)
    fi
    if ((round == 1)) && ! cmp -s "$work/export.csv" "$work/sqlite.csv"; then
        echo "the outputs differ:" >&2
        cmp "$work/export.csv" "$work/sqlite.csv" >&2 || true
        exit 1
    fi
    echo "round $round: kelvara-export $e, sqlite3 $s (wall s, CPU s, peak KB)" >&2
    results+=("$e $s")
done
bytes=$(stat -c %s "$work/export.csv")
rm -f "$work/export.csv" "$work/sqlite.csv"

printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = [list(map(float, line.split())) for line in sys.stdin if line.strip()]
med = lambda i: statistics.median(r[i] for r in rows)
ratio = statistics.median(r[0] / r[3] for r in rows)
cpu_ratio = statistics.median(r[1] / r[4] for r in rows)
print(f"samples={sys.argv[1]} rounds={len(rows)} csv_bytes={sys.argv[2]}")
print(f"export_wall_s={med(0):.2f} export_cpu_s={med(1):.2f} export_peak_rss_mb={max(r[2] for r in rows) / 1024:.1f}")
print(f"sqlite3_wall_s={med(3):.2f} sqlite3_cpu_s={med(4):.2f} sqlite3_peak_rss_mb={max(r[5] for r in rows) / 1024:.1f}")
print(f"ratio_wall={ratio:.2f} ratio_cpu={cpu_ratio:.2f}")
' "$samples" "$bytes"

#!/usr/bin/env bash
# Runs every benchmark of the project once and writes its figures into docs/performance.md.
# Usage: bash bench/run-all.sh [BUILD_DIR [BASE_BUILD_DIR BASE_LABEL]]
#   BUILD_DIR defaults to build and is built first. With a base build (the benchmarks of an earlier
#   commit, built), the page gains the tick, recording and publishing benchmarks of both side by
#   side, measured in the same run (bench/compare.sh).
# Only the parts of the page between the markers below are written; what is around them stays as
# it is (a marker that is missing is added: the summary after the title, the side by side at the
# end):
#   <!-- run-all.sh: summary -->          ...  <!-- run-all.sh: end of summary -->
#   <!-- run-all.sh: side by side -->     ...  <!-- run-all.sh: end of side by side -->
# The window's CPU is measured on $DISPLAY when set, else on an Xvfb of its own
# (bench/cpu_while_sampling.sh). KELVARA_BENCH_JOBS: build jobs (default: the cores there are).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
base=${2:-}
base_label=${3:-base}
page=docs/performance.md
bash scripts/deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "${KELVARA_BENCH_JOBS:-$(nproc)}"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export QT_QPA_PLATFORM=offscreen
for b in bench_receive bench_sampling bench_export bench_window bench_recording bench_publish bench_runview bench_runreader; do
    echo "== $b" >&2
    extra=()
    # Its figures depend on several threads and a broker sharing the cores:
    # the median of five runs, taken in random order.
    [ "$b" = bench_publish ] && extra=(--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
                                       --benchmark_report_aggregates_only=true)
    # The file a script wrote is for runs by hand (KELVARA_BENCH_RECORDING).
    [ "$b" = bench_runreader ] && extra=(--benchmark_filter=-wholeRunViewOfFile)
    "$build/bench/$b" --benchmark_format=json --benchmark_out="$out/$b.json" \
        --benchmark_out_format=json "${extra[@]}" >/dev/null 2>"$out/$b.err" || { cat "$out/$b.err" >&2; exit 1; }
done
echo "== CPU while sampling, a run view of the recording open beside it (60 s)" >&2
bash bench/cpu_while_sampling.sh "$build" 60 --run-view >"$out/cpu.txt"
echo "== Logger while sampling (60 s)" >&2
bash bench/logger_while_sampling.sh "$build" 60 >"$out/logger.txt"
echo "== kelvara-export against the sqlite3 shell (1,000,000 samples, 5 rounds)" >&2
bash bench/export_vs_sqlite.sh "$build" 1000000 5 >"$out/export.txt"
echo "== kelvara-export --stats and --report (10,000,000 samples, 3 rounds)" >&2
bash bench/stats_and_report.sh "$build" 10000000 3 >"$out/stats.txt"

python3 - "$out" >"$out/summary.md" <<'PY'
import json, sys, os, platform, datetime
out = sys.argv[1]
def load(name):
    with open(os.path.join(out, name + ".json")) as f:
        return {b["name"]: b for b in json.load(f)["benchmarks"]}
rx, sm, ex, win, rec, pub, rv, rr = (load(n) for n in ("bench_receive", "bench_sampling", "bench_export", "bench_window", "bench_recording", "bench_publish", "bench_runview", "bench_runreader"))
cpu = dict(kv.split("=") for kv in open(os.path.join(out, "cpu.txt")).read().split())
logger = dict(kv.split("=") for kv in open(os.path.join(out, "logger.txt")).read().split())
rexp = dict(kv.split("=") for kv in open(os.path.join(out, "export.txt")).read().split())
rst = dict(kv.split("=") for kv in open(os.path.join(out, "stats.txt")).read().split())
def ms(b): return b["real_time"] / (1000.0 if b["time_unit"] == "us" else 1.0) if b["time_unit"] in ("us", "ms") else b["real_time"] / 1e6
t1k = sm["tickCost/1000/0/min_time:2.000"]; t1m = sm["tickCost/1000000/0/min_time:2.000"]
q1k = sm["tickCost/1000/1/min_time:2.000"]; q1m = sm["tickCost/1000000/1/min_time:2.000"]
save = ex["saveResultFile/min_time:3.000"]; plain = ex["plainWrite/min_time:3.000"]
r0 = rx["receiveAndDecode/0"]; r30 = rx["receiveAndDecode/30"]
tr0 = sm["tickRecording/0/min_time:2.000"]; tr1 = sm["tickRecording/1/min_time:2.000"]
ct0 = rec["tick/0/iterations:2000"]; ct1 = rec["tick/1/iterations:2000"]
load_ = rec["loadHistory/min_time:3.000"]; sel = rec["bareSelect/min_time:3.000"]
csv = rec["csvExport/min_time:3.000"]; csvp = rec["csvPlainWrite/min_time:3.000"]
csvs = rec["csvPlainSave/min_time:3.000"]; csvf = rec["csvFormat/min_time:3.000"]
bl = pub["backlog/iterations:3/real_time_median"]
tw = {(p, w): pub[f"tickWork/{p}/{w}/iterations:300_median"] for p in (0, 1) for w in (0, 1)}
op = {(s, c): rv[f"open{s}{c}/iterations:3/manual_time"] for s in ("WithSummaries", "WithoutSummaries") for c in ("", "Cold")}
fr = {(k, c): rv[f"{k}Frames{c}/iterations:1"] for k in ("pan", "zoom") for c in ("", "Cold")}
wr = {(n, s): rr[f"wholeRunView/{n}/{s}/iterations:3/process_time/real_time"] for n in (1000000, 10000000) for s in (0, 1)}
rows = [
 ("Receive and decode, clean line", f'{r0["items_per_second"]/1e6:.2f} M frames/s', f'{r0["items_per_second"]/80:,.0f} x the instrument\'s 80 frames/s'),
 ("Receive and decode, 30 % of frames after stray bytes", f'{r30["items_per_second"]/1e6:.2f} M frames/s', f'{r30["items_per_second"]/80:,.0f} x 80 frames/s'),
 ("Tick, 1,000 rows in the shown table", f'{ms(t1k):.2f} ms', "1.00 (reference)"),
 ("Tick, 1,000,000 rows in the shown table", f'{ms(t1m):.2f} ms', f'{ms(t1m)/ms(t1k):.2f} x the 1,000-row tick'),
 ("Same ticks over a QTreeView, for comparison", f'{ms(q1k):.2f} / {ms(q1m):.2f} ms', f'{ms(q1m)/ms(q1k):.2f} x'),
 ("History memory at 1,000,000 rows, view included", f'{sm["bytesPerRow/1000000/iterations:1"]["bytes_per_row"]:.1f} bytes/row', "limit 64"),
 ("Save 1,000,000 rows", f'{ms(save):.1f} ms', f'{ms(save)/ms(plain):.2f} x one plain write of the same bytes ({ms(plain):.1f} ms)'),
 ("Heap taken by the save", f'{save["heap_growth_per_file_byte"]:.3f} x the file size', f'file {save["file_MB"]:.1f} MB'),
 ("Window tick with recording on, 1,000 rows", f'{ms(tr1):.2f} ms', f'{ms(tr1)/ms(tr0):.2f} x the same tick with it off ({ms(tr0):.2f} ms); limit 1.3'),
 ("Core tick alone (no widgets) with recording on", f'{ct1["real_time"]:.1f} us', f'{ct1["real_time"]/ct0["real_time"]:.2f} x off ({ct0["real_time"]:.1f} us): the hand-over to the writer thread'),
 ("Samples committed by the writer thread, one transaction each", f'{ct1["committed_per_s"]:,.0f} /s', "synchronous commits; a tick is at most 1 /s"),
 ("Recording file at 1,000,000 samples, index included", f'{rec["fileBytesPerSample/iterations:1"]["bytes_per_sample"]:.1f} bytes/sample', "limit 64"),
 ("Load 1,000,000 recorded samples into tables and trend windows", f'{ms(load_):.0f} ms', f'{ms(load_)/ms(sel):.2f} x a bare SELECT of the same rows ({ms(sel):.0f} ms); limit 3'),
 ("CSV of 1,000,000 samples from a table, saved (see below)", f'{ms(csv):.1f} ms', f'{ms(csv)/ms(csvs):.2f} x a plain save of the same bytes: one write, flushed to disk, renamed ({ms(csvs):.1f} ms); limit 2'),
 ("The same CSV save against a plain write left in the page cache", f'{ms(csv):.1f} ms', f'{ms(csv)/ms(csvp):.2f} x ({ms(csvp):.1f} ms)'),
 ("Formatting that CSV alone, nothing written", f'{ms(csvf):.1f} ms', f'{ms(csvf)/ms(csvp):.2f} x the plain write'),
 ("MQTT: a backlog of 100,000 recorded samples to a local broker", f'{bl["items_per_second"]:,.0f} samples/s', f'{bl["items_per_second"]/20000:.2f} x the 20,000 /s asked'),
 ("MQTT: the tick alone on its thread, publishing off / on (median of 5)", f'{tw[0,0]["cpu_time"]:.1f} / {tw[1,0]["cpu_time"]:.1f} us CPU', f'{tw[1,0]["cpu_time"]/tw[0,0]["cpu_time"]:.2f} x; limit 1.10'),
 ("MQTT: the tick and its thread's waking up for the recording's answer, off / on", f'{tw[0,1]["cpu_time"]:.1f} / {tw[1,1]["cpu_time"]:.1f} us CPU', f'{tw[1,1]["cpu_time"]/tw[0,1]["cpu_time"]:.2f} x; {100*(tw[1,1]["cpu_time"]-tw[0,1]["cpu_time"])/(ms(tr1)*1000):.1f} % of the window tick with recording ({ms(tr1):.2f} ms)'),
 ("MQTT: every thread of the process per sample, off / on", f'{tw[0,1]["process_cpu_us"]:.0f} / {tw[1,1]["process_cpu_us"]:.0f} us CPU', "the writer's and the publishing thread's work included"),
 ("Start to first painted window (in process, offscreen)", f'{ms(win["startToFirstPaint/min_time:2.000"]):.1f} ms', ""),
 ("Run view: open 10 M samples to the whole run drawn, 1920 px, ten channels; in the page cache / not", f'{ms(op["WithSummaries", ""]):.0f} / {ms(op["WithSummaries", "Cold"]):.0f} ms', f'limit 300 ms; {op["WithSummaries", ""]["resident_mb"]:.0f} MB resident after'),
 ("Run view: the same without summaries (an older file); in the page cache / not", f'{ms(op["WithoutSummaries", ""]):.0f} / {ms(op["WithoutSummaries", "Cold"]):.0f} ms', f'limit 1.5 s; {op["WithoutSummaries", ""]["resident_mb"]:.0f} MB resident after'),
 ("Run view: a frame while panning, p50 / p99; file not in the page cache", f'{fr["pan", ""]["p50_ms"]:.1f} / {fr["pan", ""]["p99_ms"]:.1f} ms; {fr["pan", "Cold"]["p50_ms"]:.1f} / {fr["pan", "Cold"]["p99_ms"]:.1f} ms', "limit 16 ms at p99"),
 ("Run view: a frame while zooming, p50 / p99; file not in the page cache", f'{fr["zoom", ""]["p50_ms"]:.1f} / {fr["zoom", ""]["p99_ms"]:.1f} ms; {fr["zoom", "Cold"]["p50_ms"]:.1f} / {fr["zoom", "Cold"]["p99_ms"]:.1f} ms', "limit 16 ms at p99"),
 ("Qt Charts, 1 M points in a QLineSeries: first paint / a redraw (p50)", f'{ms(rv["qtChartsMillionPoints/iterations:2/manual_time"]):.0f} / {rv["qtChartsMillionPoints/iterations:2/manual_time"]["p50_ms"]:.0f} ms', "for comparison"),
 ("Run reader: open and every channel's whole run, 1 M / 10 M samples, summaries", f'{ms(wr[1000000, 1]):.0f} / {ms(wr[10000000, 1]):.0f} ms', f'older file without them: {ms(wr[1000000, 0]):.0f} / {ms(wr[10000000, 0]):.0f} ms'),
 ("CPU while sampling every second, simulator at 9600 baud", cpu["cpu_percent_of_one_core"] + " % of one core", "limit 2 %"),
 ("The same: a run view of the recording open beside it, growing", cpu["run_view_cpu_percent_of_one_core"] + " % of one core", "its own process (`kelvara --view`)"),
 ("kelvara-logger sampling every second and recording, 60 s", logger["cpu_percent_of_one_core"] + " % of one core", "limit 0.5 %"),
 ("kelvara-logger peak resident memory", logger["peak_rss_mb"] + " MB", "limit 20 MB"),
 ("kelvara-export of 1,000,000 recorded samples to CSV (median of 5)", f'{rexp["export_wall_s"]} s, {rexp["export_cpu_s"]} s CPU', f'{rexp["ratio_wall"]} x the sqlite3 shell writing the same bytes ({rexp["sqlite3_wall_s"]} s), {rexp["ratio_cpu"]} x its CPU time; limit 1.2'),
 ("kelvara-export peak resident memory in that export", rexp["export_peak_rss_mb"] + " MB", f'sqlite3 {rexp["sqlite3_peak_rss_mb"]} MB'),
 ("kelvara-export --stats of 10 M samples, every channel (median / slowest of 3)", f'{rst["stats_median_s"]} / {rst["stats_slowest_s"]} s', "limit 1 s"),
 ("kelvara-export --report of 10 M samples (median / slowest of 3)", f'{rst["report_median_s"]} / {rst["report_slowest_s"]} s', f'limit 3 s; {rst["report_pages"]} page(s), {rst["peak_rss_mb"]} MB peak resident'),
]
print(f"Measured {datetime.date.today()} on {platform.machine()}, {os.cpu_count()} cores, in one run of "
      "`bash bench/run-all.sh`, which writes this table. The machines are shared and noisy: "
      "compare the ratios, not the absolute times. \"Not in the page cache\": the recording's pages "
      "dropped from it first (`posix_fadvise(POSIX_FADV_DONTNEED)` on the file, as `dd iflag=nocache` "
      "does), as a user opening last month's file meets it.\n")
print("| What | Measured | Ratio |\n|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
print("\nA CSV save, like every save of the program, is made durable before it replaces the "
      "file: written to a temporary file, flushed to disk, renamed. Its reference is the same bytes "
      "saved the same way in one write; a write left in the page cache is shown beside it for "
      "comparison, and most of the difference to it is the flush to disk.")
print("\nPublishing runs on a thread of its own, woken by the recording's writer: nothing of it runs on the thread that ticks. The MQTT tick rows are the median of five runs taken in random order; the second counts the tick's thread waking up for the recording's answer, whose cost on this paravirtualised machine depends on how many other threads wake at the same moment. The last MQTT row is every thread's work per sample, the broker's not included.")
PY
if [ -n "$base" ]; then
    echo "== Side by side with $base_label" >&2
    {
        printf '## Side by side with %s\n\n' "$base_label"
        printf 'The tick, recording and publishing benchmarks of this build and of %s, built the same\n' "$base_label"
        printf 'way, taking turns in one run (`bash bench/compare.sh`), medians of three rounds. CPU time of\n'
        printf "the tick's thread for tickWork, wall time for the others.\n\n"
        bash bench/compare.sh "$base" "$build" "$base_label" "this build"
    } >"$out/side.md"
fi

# The page with the parts written replaced, the rest as it was.
python3 - "$page" "$out/summary.md" "$out/side.md" <<'PY'
import os, sys
page, summary, side = sys.argv[1:4]
text = open(page).read() if os.path.exists(page) else "# Performance\n"
def put(text, name, body, at_end):
    begin, end = f"<!-- run-all.sh: {name} -->", f"<!-- run-all.sh: end of {name} -->"
    block = f"{begin}\n{body.rstrip()}\n{end}"
    if begin in text and end in text.split(begin, 1)[1]:
        before, rest = text.split(begin, 1)
        return before + block + rest.split(end, 1)[1]
    if at_end:
        return text.rstrip() + "\n\n" + block + "\n"
    # After the title, before what was written by hand.
    title, _, rest = text.partition("\n")
    return f"{title}\n\n{block}\n\n{rest.lstrip()}"
text = put(text, "summary", open(summary).read(), False)
if os.path.exists(side):
    text = put(text, "side by side", open(side).read(), True)
with open(page + ".part", "w") as f:
    f.write(text)
os.replace(page + ".part", page)
PY
echo "wrote $page" >&2

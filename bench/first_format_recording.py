#!/usr/bin/env python3
"""Writes a recording as a script of its own would, from docs/recording-format.md alone: the
first format (the tables `run`, `sample` and `event`, the index `sample_time`, no summaries),
through Python's sqlite3. Channels take turns, one sample every interval; a few of the rows hide
their value (a status other than 0), as the thermometer sends them.

Usage: first_format_recording.py FILE SAMPLES [--channels N] [--interval-ms MS]
                                 [--journal wal|delete] [--start-ms MS] [--no-index]
With --no-index the file lacks the index of the times too (a script that left it out).
"""
import argparse
import math
import os
import sqlite3
import sys
import time

APPLICATION_ID = 0x4B4C5652


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("samples", type=int)
    parser.add_argument("--channels", type=int, default=2)
    parser.add_argument("--interval-ms", type=int, default=1000)
    parser.add_argument("--start-ms", type=int, default=1_767_600_000_000)  # 2026-01-05
    parser.add_argument("--journal", choices=("wal", "delete"), default="wal")
    parser.add_argument("--no-index", action="store_true")
    args = parser.parse_args()
    if os.path.exists(args.file) and os.path.getsize(args.file) > 0:
        sys.exit(f"{args.file} exists: give a new file")

    began = time.monotonic()
    db = sqlite3.connect(args.file)
    db.execute(f"PRAGMA application_id={APPLICATION_ID}")
    db.execute("PRAGMA user_version=1")
    db.execute(f"PRAGMA journal_mode={args.journal}")
    db.executescript(
        """
        CREATE TABLE run (id INTEGER PRIMARY KEY, program_version TEXT NOT NULL,
            port TEXT NOT NULL, baud_rate INTEGER NOT NULL, data_bits INTEGER NOT NULL,
            stop_bits INTEGER NOT NULL, parity INTEGER NOT NULL, flow_control INTEGER NOT NULL,
            started_utc_ms INTEGER NOT NULL, ended_utc_ms INTEGER);
        CREATE TABLE sample (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL,
            utc_ms INTEGER NOT NULL, utc_offset_s INTEGER NOT NULL, channel INTEGER NOT NULL,
            type TEXT NOT NULL, lo_hi TEXT NOT NULL, set_point TEXT NOT NULL,
            measured TEXT NOT NULL, unit TEXT NOT NULL, temperature REAL, status INTEGER);
        CREATE TABLE event (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL,
            utc_ms INTEGER NOT NULL, kind TEXT NOT NULL);
        """
    )
    if not args.no_index:
        db.execute("CREATE INDEX sample_time ON sample (utc_ms)")
    end_ms = args.start_ms + args.samples // args.channels * args.interval_ms
    db.execute(
        "INSERT INTO run VALUES (1, 'script 1', '/dev/ttyUSB0', 9600, 8, 1, 0, 0, ?, ?)",
        (args.start_ms, end_ms),
    )

    def rows():
        for i in range(args.samples):
            channel = i % args.channels + 1
            utc_ms = args.start_ms + i // args.channels * args.interval_ms
            value = round(20 + 30 * channel + 8 * math.sin(i / 50_000) + (i % 7) / 10, 1)
            # One row in 100,003 hides its value: the thermometer's open input.
            status = 10 if i % 100_003 == 99_999 else 0
            measured = f"{value:.1f}"
            yield (utc_ms, 3600, channel, "K", "Lo", "", measured, "C", value, status)

    db.executemany(
        "INSERT INTO sample (run_id, utc_ms, utc_offset_s, channel, type, lo_hi, set_point, "
        "measured, unit, temperature, status) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        rows(),
    )
    db.commit()
    db.close()
    print(f"first_format_recording: {args.samples} samples in {time.monotonic() - began:.1f} s",
          file=sys.stderr)


if __name__ == "__main__":
    main()

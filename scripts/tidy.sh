#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every source file in src/ that this
# platform builds, and fails on any finding.
# Usage: bash scripts/tidy.sh [BUILD_DIR]   (default: build; configured here, not built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if ! command -v run-clang-tidy >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y -qq clang-tidy
    else
        sudo apt-get install -y -qq clang-tidy
    fi
fi

# The compilation database is all clang-tidy needs: nothing is compiled here.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
sources=$(grep -c "\"file\": \"$PWD/src/" "$build/compile_commands.json" || true)
if [ "$sources" -eq 0 ]; then
    echo "tidy: no file of src/ in $build/compile_commands.json" >&2
    exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# GCC's warning options are unknown to clang: no finding. A file that clang cannot compile
# makes the status non-zero.
status=0
run-clang-tidy -p "$build" -j "$(nproc)" -quiet -extra-arg=-Wno-unknown-warning-option \
    "$PWD/src/" >"$log" 2>&1 || status=$?
# Only findings in our own files count: the analyzer's paths that end inside Qt's headers are
# QMetaObject::invokeMethod() handing a new slot object over to Qt, which it cannot follow. A
# header's finding comes once for each file that includes it.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E "^$PWD/src/.*: (warning|error): " | sort -u || true)
if [ -n "$findings" ]; then
    echo "$findings"
    echo "tidy: $(echo "$findings" | wc -l) finding(s) in $sources files" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    cat "$log"
    exit 1
fi
echo "tidy: no findings in $sources files"

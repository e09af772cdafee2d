#!/usr/bin/env bash
# Installs what Kelvara needs to build, test, run and package (Debian packages), and the
# decimal-comma locale the tests run under. Does nothing that is already there.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev libqt6sql6-sqlite sqlite3 libsqlite3-dev time
          libmosquitto-dev libssl-dev mosquitto openssl
          libgl-dev libbenchmark-dev locales xvfb xauth fonts-dejavu-core fonts-liberation2
          clang libclang-rt-dev python3 scdoc desktop-file-utils dpkg-dev lintian
          libmicrohttpd-dev curl prometheus chromium python3-pandas poppler-utils)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt-get, waiting (up to ten minutes) for another apt that holds apt's locks,
# such as an unattended upgrade, instead of failing at once. DPkg::Lock::Timeout
# waits for dpkg's locks; the package lists' and the download folder's locks
# are not covered by it, so a run that found one of them held is tried again.
apt_lock_wait=600
apt_get() {
    local deadline=$((SECONDS + apt_lock_wait)) log status
    log=$(mktemp)
    while :; do
        set +e
        as_root env LC_ALL=C DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" "$@" 2>&1 | tee "$log"
        status=${PIPESTATUS[0]}
        set -e
        if [ "$status" -eq 0 ] || ! grep -q "Could not get lock" "$log" ||
            [ "$SECONDS" -ge "$deadline" ]; then
            rm -f "$log"
            return "$status"
        fi
        echo "Another apt holds its lock: trying again in 5 s."
        sleep 5
    done
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm drive the page's browser test; a machine may have them from elsewhere.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
# LibreOffice Calc reads the exports in a test as a user's spreadsheet does; only Calc itself,
# without what it recommends.
lean=()
for p in libreoffice-calc; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || lean+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ ${#lean[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]} ${lean[*]}"
    apt_get update -qq
    [ ${#missing[@]} -eq 0 ] || apt_get install -y -qq "${missing[@]}"
    [ ${#lean[@]} -eq 0 ] || apt_get install -y -qq --no-install-recommends "${lean[@]}"
fi

# Finnish: decimal comma and "." as time separator. Chinese, Japanese and
# Korean: the hour written as a word in the time format.
for loc in fi_FI zh_TW ja_JP ko_KR; do
    if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
        as_root localedef -i "$loc" -f UTF-8 "$loc.UTF-8"
    fi
done

# The page's browser test: its packages as the lock file pins them, installed again only when
# the lock file has changed since.
root=$(cd "$(dirname "$0")/.." && pwd)
lock="$root/tests/browser/package-lock.json"
if [ "$lock" -nt "$root/tests/browser/node_modules/.package-lock.json" ]; then
    npm ci --prefix "$root/tests/browser" --no-audit --no-fund
fi

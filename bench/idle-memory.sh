#!/usr/bin/env bash
# Idle memory on a private Xvfb: Glimra running in the background after a full-screen capture
# (local destination), its windows closed and its hot keys registered, against flameshot's tray
# daemon after the same capture, in the same run: RssAnon and VmRSS from /proc. Goal for Glimra:
# RssAnon <= 15 MB, VmRSS <= 90 MB. Usage: bench/idle-memory.sh [settle seconds]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }

if [ "${1:-}" = --inside-bus ]; then
    # Run by the part below, inside a session bus of its own with an unlocked keyring.
    echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --background 2> "$WORK/glimra.log" &
    glimra=$!
    for _ in $(seq 300); do grep -q 'Global hotkeys registered' "$WORK/glimra.log" && break; sleep 0.1; done
    GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --capture full
    for _ in $(seq 300); do grep -q 'Workflow succeeded' "$WORK/glimra.log" && break; sleep 0.1; done
    grep -q 'Workflow succeeded' "$WORK/glimra.log" || { echo "Glimra did not capture:" >&2; cat "$WORK/glimra.log" >&2; exit 1; }

    flameshot >/dev/null 2>&1 &
    daemon=$!
    sleep 2
    flameshot full -c >/dev/null 2>&1
    # The preview panel fades away by itself; then nothing of either is on the screen.
    sleep "$SETTLE"
    xdotool search --onlyvisible --pid "$glimra" >/dev/null 2>&1 && { echo "a Glimra window is still up" >&2; exit 1; }
    echo "glimra $(kib "$glimra" RssAnon) $(kib "$glimra" VmRSS)" > "$WORK/memory"
    echo "flameshot $(kib "$daemon" RssAnon) $(kib "$daemon" VmRSS)" >> "$WORK/memory"
    GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --quit
    kill "$daemon"
    exit 0
fi

SETTLE="${1:-10}"
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages flameshot xvfb x11-utils xdotool dbus gnome-keyring bc

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=OFF -DGLIMRA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target glimra glimra-screencapture glimra_info >/dev/null
export GLIMRA="$BUILD/src/glimra" SETTLE WORK

private_home

session_xvfb 1920x1080x24
session_wait dbus-run-session -- "$0" --inside-bus

mb() { echo "$1 / 1024" | bc -l; }
read -r _ g_anon g_rss < <(grep '^glimra' "$WORK/memory")
read -r _ f_anon f_rss < <(grep '^flameshot' "$WORK/memory")
printf '%-20s %12s %12s\n' "" "RssAnon MB" "VmRSS MB"
printf '%-20s %12.1f %12.1f\n' glimra "$(mb "$g_anon")" "$(mb "$g_rss")"
printf '%-20s %12.1f %12.1f\n' "flameshot daemon" "$(mb "$f_anon")" "$(mb "$f_rss")"
printf 'ratio glimra/flameshot: RssAnon %.2f, VmRSS %.2f; goal for glimra: RssAnon <= 15 MB, VmRSS <= 90 MB\n' \
    "$(echo "$g_anon / $f_anon" | bc -l)" "$(echo "$g_rss / $f_rss" | bc -l)"

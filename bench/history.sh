#!/usr/bin/env bash
# The capture history on a private Xvfb at 1920x1080, Glimra running in the background:
#  1. "Recent Captures" over a history of 10,000 captures against one of 10, in the same run: the
#     time from `glimra --history` to the window's first frame showing rows, the program's memory
#     (RssAnon, VmRSS) before, at that frame and after scrolling far down with the wheel, and how
#     many thumbnails were made (only those shown).
#  2. What recording adds to a capture: hot key to an image on the clipboard (local destination)
#     with the history recorded, against a history that cannot be opened (nothing recorded), in
#     alternating blocks of the same run.
# Usage: bench/history.sh [window runs] [capture runs per block]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }
now_ms() { date +%s%3N; }

# The program in the background with the history of $1 (a data folder); its pid in GLIMRA_PID.
start_glimra() {
    # --verbose: the window's first frame is a debug line.
    XDG_DATA_HOME="$1" GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --background --verbose 2> "$WORK/glimra.log" &
    GLIMRA_PID=$!
    for _ in $(seq 300); do grep -q 'Global hotkeys registered' "$WORK/glimra.log" && break; sleep 0.1; done
    grep -q 'Global hotkeys registered' "$WORK/glimra.log" || { echo "Glimra did not start:" >&2; cat "$WORK/glimra.log" >&2; exit 1; }
}

stop_glimra() {
    GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --quit
    wait "$GLIMRA_PID" || true
}

# One opening of the window: "ms anon_before rss_before anon_painted rss_painted anon_scrolled rss_scrolled thumbnails".
open_window() { # data folder
    local before_anon before_rss start painted count window
    before_anon="$(kib "$GLIMRA_PID" RssAnon)"; before_rss="$(kib "$GLIMRA_PID" VmRSS)"
    count="$(grep -c 'History window painted' "$WORK/glimra.log" || true)"
    start="$(now_ms)"
    XDG_DATA_HOME="$1" GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --history
    until [ "$(grep -c 'History window painted' "$WORK/glimra.log" || true)" -gt "$count" ]; do
        if [ "$(( $(now_ms) - start ))" -gt 20000 ]; then
            echo "The history window did not paint within 20 s:" >&2; tail -20 "$WORK/glimra.log" >&2; exit 1
        fi
        sleep 0.001
    done
    painted="$(( $(now_ms) - start ))"
    local painted_anon painted_rss
    painted_anon="$(kib "$GLIMRA_PID" RssAnon)"; painted_rss="$(kib "$GLIMRA_PID" VmRSS)"
    window="$(xdotool search --onlyvisible --name '^Recent Captures$' | head -1)"
    # Far down the list with the wheel, as a user looking for an old capture.
    xdotool mousemove --window "$window" 380 280 click --repeat "$WHEEL" --delay 4 5
    sleep 1
    local scrolled_anon scrolled_rss
    scrolled_anon="$(kib "$GLIMRA_PID" RssAnon)"; scrolled_rss="$(kib "$GLIMRA_PID" VmRSS)"
    xdotool windowfocus --sync "$window" key ctrl+w
    for _ in $(seq 200); do xdotool search --onlyvisible --name '^Recent Captures$' >/dev/null 2>&1 || break; sleep 0.05; done
    echo "$painted $before_anon $before_rss $painted_anon $painted_rss $scrolled_anon $scrolled_rss" \
        "$(find "$XDG_CACHE_HOME/Glimra/thumbnails" -type f 2>/dev/null | wc -l)"
}

if [ "${1:-}" = --inside-bus ]; then
    # Run by the part below, inside a session bus of its own with an unlocked keyring.
    echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    for size in small large; do
        start_glimra "$WORK/data-$size"
        for run in $(seq "$RUNS"); do
            # Thumbnails of the last opening may still be being written as the folder goes.
            for _ in $(seq 50); do rm -rf "$XDG_CACHE_HOME/Glimra/thumbnails" 2>/dev/null && break; sleep 0.1; done
            line="$(open_window "$WORK/data-$size")"
            echo "$size $line" >> "$WORK/window.out"
        done
        stop_glimra
    done

    # Recording on and off in turns, so that the machine's load falls on both alike.
    mkdir -p "$WORK/data-unopenable/Glimra/history.sqlite"
    for block in 1 2; do
        for history in recorded unrecorded; do
            folder="$WORK/data-capture"
            [ "$history" = unrecorded ] && folder="$WORK/data-unopenable"
            start_glimra "$folder"
            "$DRIVER" "$CAPTURES" 1500 -- xdotool key --delay 0 alt+shift+super+5 >> "$WORK/$history.out"
            stop_glimra
        done
    done
    exit 0
fi

RUNS="${1:-5}"
CAPTURES="${2:-10}"
WHEEL=600
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages xvfb x11-utils xdotool imagemagick bc dbus gnome-keyring fonts-dejavu-core

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=OFF -DGLIMRA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target glimra glimra-screencapture glimra_info clipboard-driver history-driver >/dev/null
export GLIMRA="$BUILD/src/glimra" DRIVER="$BUILD/bench/clipboard-driver" RUNS CAPTURES WHEEL WORK

private_home
session_xvfb 1920x1080x24
show_desktop_picture

# Twenty full-screen captures of the desktop picture, each row pointing at one of them in turn.
mkdir -p "$WORK/captures"
for i in $(seq 20); do cp "$WORK/desktop.png" "$WORK/captures/Glimra_full_2025-01-01_10-00-$(printf %02d "$i").png"; done
"$BUILD/bench/history-driver" "$WORK/data-large/Glimra/history.sqlite" 10000 "$WORK"/captures/*.png >/dev/null
"$BUILD/bench/history-driver" "$WORK/data-small/Glimra/history.sqlite" 10 "$WORK"/captures/*.png >/dev/null

session_wait dbus-run-session -- "$0" --inside-bus

mb() { echo "$1 / 1024" | bc -l; }
column() { awk -v size="$1" -v n="$2" '$1 == size {print $n}' "$WORK/window.out" > "$WORK/column"; median "$WORK/column"; }
printf '%-16s %10s %12s %12s %12s %12s %12s %12s %11s\n' "history" "paint ms" "anon before" "rss before" \
    "anon shown" "rss shown" "anon scrolled" "rss scrolled" "thumbnails"
for size in small large; do
    rows=10; [ "$size" = large ] && rows=10000
    printf '%-16s %10.0f %12.1f %12.1f %12.1f %12.1f %12.1f %12.1f %11.0f\n' "$rows rows" "$(column $size 2)" \
        "$(mb "$(column $size 3)")" "$(mb "$(column $size 4)")" "$(mb "$(column $size 5)")" "$(mb "$(column $size 6)")" \
        "$(mb "$(column $size 7)")" "$(mb "$(column $size 8)")" "$(column $size 9)"
done
printf 'ratio 10,000 rows / 10 rows: first paint %.2f, RssAnon once shown %.2f, after %d wheel steps %.2f (MB figures are medians of %d runs)\n' \
    "$(echo "$(column large 2) / $(column small 2)" | bc -l)" \
    "$(echo "$(column large 5) / $(column small 5)" | bc -l)" "$WHEEL" \
    "$(echo "$(column large 7) / $(column small 7)" | bc -l)" "$RUNS"

for history in recorded unrecorded; do
    grep '^ms' "$WORK/$history.out" | cut -d' ' -f2 > "$WORK/$history.ms"
done
recorded="$(median "$WORK/recorded.ms")"
unrecorded="$(median "$WORK/unrecorded.ms")"
printf '%-34s %12s %8s\n' "hot key to clipboard" "median ms" missed
printf '%-34s %12.1f %8d\n' "history recorded" "$recorded" "$(grep -c missed "$WORK/recorded.out" || true)"
printf '%-34s %12.1f %8d\n' "nothing recorded" "$unrecorded" "$(grep -c missed "$WORK/unrecorded.out" || true)"
printf 'ratio recorded / nothing recorded: %.3f (%d captures each); load: %s\n' \
    "$(echo "$recorded / $unrecorded" | bc -l)" "$(( 2 * CAPTURES ))" "$(cut -d' ' -f1-3 /proc/loadavg)"

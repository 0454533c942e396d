#!/usr/bin/env bash
# The editor on a private Xvfb at 3840x2160, Glimra running in the background, over a 3840x2160
# capture:
#  1. `glimra --edit FILE` to the editor window's first frame with the capture;
#  2. a 200-point pen stroke drawn with xdotool: the time from the first to the last point handled
#     (xdotool's own time per call included, so an upper bound per point);
#  3. Ctrl+Enter (Done) to the edited copy written.
# ksnip, a peer's editor from Debian (installed with the rest), is timed opening the same file (to its window).
# Usage: bench/editor.sh [runs]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

now_ms() { date +%s%3N; }

wait_lines() { # pattern count limit_ms
    local start; start="$(now_ms)"
    until [ "$(grep -c "$1" "$WORK/glimra.log" || true)" -ge "$2" ]; do
        if [ "$(( $(now_ms) - start ))" -gt "$3" ]; then
            echo "no \"$1\" within $3 ms:" >&2; tail -20 "$WORK/glimra.log" >&2; exit 1
        fi
        sleep 0.002
    done
}

if [ "${1:-}" = --inside-bus ]; then
    echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --background --verbose 2> "$WORK/glimra.log" &
    pid=$!
    wait_lines 'Global hotkeys registered' 1 30000
    for run in $(seq "$RUNS"); do
        start="$(now_ms)"
        GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --edit "$WORK/capture.png"
        wait_lines 'Editor window painted' "$run" 60000
        painted="$(( $(now_ms) - start ))"
        window="$(xdotool search --onlyvisible --name '^Edit capture.png$' | head -1)"
        xdotool windowfocus --sync "$window" key p
        eval "$(xdotool getwindowgeometry --shell "$window")"
        cx=$((X + WIDTH / 2)); cy=$((Y + HEIGHT / 2))
        xdotool mousemove "$((cx - 200))" "$cy" mousedown 1
        start="$(now_ms)"
        for i in $(seq 200); do
            xdotool mousemove "$((cx - 200 + i * 2))" "$((cy + (i % 20) * 3))"
        done
        xdotool mouseup 1
        stroke="$(( $(now_ms) - start ))"
        start="$(now_ms)"
        xdotool key ctrl+Return
        wait_lines 'Edited capture written' "$run" 60000
        written="$(( $(now_ms) - start ))"
        echo "$painted $stroke $written" >> "$WORK/editor.out"
        rm -f "$WORK"/capture\ \(edited*.png
        for _ in $(seq 200); do xdotool search --onlyvisible --name '^Edit capture.png$' >/dev/null 2>&1 || break; sleep 0.05; done
    done
    GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --quit
    wait "$pid" || true
    if command -v ksnip >/dev/null; then
        for run in $(seq "$RUNS"); do
            start="$(now_ms)"
            ksnip --edit "$WORK/capture.png" >/dev/null 2>&1 &
            peer=$!
            for _ in $(seq 10000); do xdotool search --onlyvisible --class ksnip >/dev/null 2>&1 && break; sleep 0.002; done
            echo "$(( $(now_ms) - start ))" >> "$WORK/peer.out"
            kill "$peer"; wait "$peer" 2>/dev/null || true
        done
    fi
    exit 0
fi

RUNS="${1:-5}"
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages xvfb x11-utils xdotool imagemagick bc dbus gnome-keyring fonts-dejavu-core ksnip

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=OFF -DGLIMRA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target glimra glimra-screencapture glimra_info >/dev/null
export GLIMRA="$BUILD/src/glimra" RUNS WORK

private_home
session_xvfb 3840x2160x24
# A capture with detail everywhere, so that the PNG is of a real screenshot's size.
/usr/bin/convert -seed 7 -size 3840x2160 plasma:fractal -depth 8 "$WORK/capture.png"

session_wait dbus-run-session -- "$0" --inside-bus

col() { awk -v n="$1" '{print $n}' "$WORK/editor.out" > "$WORK/column"; median "$WORK/column"; }
printf 'editor over a 3840x2160 capture, medians of %d runs\n' "$RUNS"
printf '  --edit to first frame        %6.0f ms\n' "$(col 1)"
printf '  200-point pen stroke         %6.0f ms (%.1f ms a point, xdotool included)\n' "$(col 2)" "$(echo "$(col 2) / 200" | bc -l)"
printf '  Done to the copy written     %6.0f ms\n' "$(col 3)"
if [ -s "$WORK/peer.out" ]; then
    # Its window shown, not its first frame: the comparison favours the peer.
    printf '  ksnip --edit the same file   %6.0f ms (to its window shown)\n' "$(median "$WORK/peer.out")"
else
    echo "  ksnip is not installed: no peer in this run (apt-get install ksnip)"
fi

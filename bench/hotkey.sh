#!/usr/bin/env bash
# Hot key to clipboard on a private Xvfb at 1920x1080: the time from a key press (xdotool) to the
# moment the clipboard holds the new image, as another program sees it, with Glimra running in
# the background (local destination), against `flameshot full -c` from its start, in the same
# run. Glimra's figure is also given less the design's fixed 250 ms wait for its windows to leave
# the screen. Usage: bench/hotkey.sh [runs]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
HIDE_WAIT_MS=250

if [ "${1:-}" = --inside-bus ]; then
    # Run by the part below, inside a session bus of its own with an unlocked keyring.
    echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --background 2> "$WORK/glimra.log" &
    for _ in $(seq 300); do grep -q 'Global hotkeys registered' "$WORK/glimra.log" && break; sleep 0.1; done
    grep -q 'Global hotkeys registered' "$WORK/glimra.log" || { echo "Glimra did not start:" >&2; cat "$WORK/glimra.log" >&2; exit 1; }
    # No pause between the keys of the combination: the time runs from the press, not from xdotool's typing.
    "$DRIVER" "$RUNS" 1500 -- xdotool key --delay 0 alt+shift+super+5 > "$WORK/glimra.out"
    GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --quit
    "$DRIVER" "$RUNS" 1500 -- flameshot full -c > "$WORK/flameshot.out" 2>/dev/null
    exit 0
fi

RUNS="${1:-15}"
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages flameshot xvfb x11-utils xdotool imagemagick bc dbus gnome-keyring fonts-dejavu-core

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=OFF -DGLIMRA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target glimra glimra-screencapture glimra_info clipboard-driver >/dev/null
export GLIMRA="$BUILD/src/glimra" DRIVER="$BUILD/bench/clipboard-driver" RUNS WORK

# flameshot's tray stays off: only its capture is timed.
private_home disabledTrayIcon=true

session_xvfb 1920x1080x24
show_desktop_picture

session_wait dbus-run-session -- "$0" --inside-bus

for tool in glimra flameshot; do
    grep '^ms' "$WORK/$tool.out" | cut -d' ' -f2 > "$WORK/$tool.ms"
done
glimra="$(median "$WORK/glimra.ms")"
flameshot="$(median "$WORK/flameshot.ms")"
without_wait="$(echo "$glimra - $HIDE_WAIT_MS" | bc -l)"
printf '%-34s %12s %8s\n' "" "median ms" missed
printf '%-34s %12.1f %8d\n' "glimra, hot key" "$glimra" "$(grep -c missed "$WORK/glimra.out" || true)"
printf '%-34s %12.1f %8s\n' "glimra, less the ${HIDE_WAIT_MS} ms hide wait" "$without_wait" ""
printf '%-34s %12.1f %8d\n' "flameshot full -c" "$flameshot" "$(grep -c missed "$WORK/flameshot.out" || true)"
printf 'ratio glimra (less the wait) / flameshot: %.2f; goal for glimra less the wait: <= 150 ms\n' \
    "$(echo "$without_wait / $flameshot" | bc -l)"

#!/usr/bin/env bash
# Hot key to clipboard on a private Xvfb at 1920x1080: the time from a key press (xdotool) to the
# moment the clipboard holds the new image, as another program sees it, with Glimra running in
# the background (local destination, none of its windows up), and the time from the press until
# its preview is on the screen, and where Glimra's time goes, stage by stage, from its log. Beside
# it, in the same run, `flameshot full -c` with flameshot's background process already running (as
# its users have it). A cold `flameshot full -c` is not timed: started without its background
# process it owns the clipboard only while it runs and ends at once, and with no clipboard manager
# on this private display nobody can read its image (no run ever gave one).
# Usage: bench/hotkey.sh [runs] (GLIMRA_BENCH_KEEP=FOLDER keeps the run's logs there;
# GLIMRA_BENCH_PAUSE_MS, 3000 by default, is the pause between Glimra's runs: from 5000 on, every
# press finds its windows' engine ended, as after a while of waiting)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "${1:-}" = --inside-bus ]; then
    # Run by the part below, inside a session bus of its own with an unlocked keyring.
    echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    GLIMRA_LOG_CLOCK=1 GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --background 2> "$WORK/glimra.log" &
    for _ in $(seq 300); do grep -q 'Global hotkeys registered' "$WORK/glimra.log" && break; sleep 0.1; done
    grep -q 'Global hotkeys registered' "$WORK/glimra.log" || { echo "Glimra did not start:" >&2; cat "$WORK/glimra.log" >&2; exit 1; }
    # No pause between the keys of the combination: the time runs from the press, not from
    # xdotool's typing. Between runs the preview fades out (2 s after the capture), so that
    # every press finds none of Glimra's windows on the screen, as a user's usually does.
    "$DRIVER" "$RUNS" "${GLIMRA_BENCH_PAUSE_MS:-3000}" --window "Glimra preview" -- xdotool key --delay 0 alt+shift+super+5 > "$WORK/glimra.out"
    GLIMRA_UPLOAD_API_KEY=bench "$GLIMRA" --quit
    # Warm: the session bus starts flameshot's background process for the first request, and it
    # stays to answer the timed ones.
    flameshot full -c >/dev/null 2>&1
    "$DRIVER" "$RUNS" 1500 -- flameshot full -c > "$WORK/flameshot-warm.out" 2>/dev/null
    exit 0
fi

RUNS="${1:-15}"
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages flameshot xvfb x11-utils xdotool imagemagick bc dbus gnome-keyring fonts-dejavu-core libglib2.0-bin \
    libxcb-damage0-dev libxcb-xtest0-dev

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=OFF -DGLIMRA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target glimra glimra-screencapture glimra_info clipboard-driver >/dev/null
export GLIMRA="$BUILD/src/glimra" DRIVER="$BUILD/bench/clipboard-driver" RUNS WORK ROOT

# flameshot's tray stays off: only its capture is timed.
private_home disabledTrayIcon=true

session_xvfb 1920x1080x24
show_desktop_picture

uptime
session_wait dbus-run-session -- "$0" --inside-bus
keep_logs
uptime

for out in glimra flameshot-warm; do
    { grep '^ms' "$WORK/$out.out" || true; } | cut -d' ' -f2 > "$WORK/$out.ms"
    [ -s "$WORK/$out.ms" ] || { echo "$out: no run gave an image" >&2; echo 0 > "$WORK/$out.ms"; }
done
{ grep '^window' "$WORK/glimra.out" || true; } | cut -d' ' -f2 > "$WORK/preview.ms"
glimra="$(median "$WORK/glimra.ms")"
preview="$(median "$WORK/preview.ms")"
warm="$(median "$WORK/flameshot-warm.ms")"
[ -n "$preview" ] || preview=0
missed() { grep -c missed "$1" || true; }
printf '%-44s %12s %8s\n' "" "median ms" missed
printf '%-44s %12.1f %8d\n' "glimra, hot key to clipboard" "$glimra" "$(missed "$WORK/glimra.out")"
printf '%-44s %12.1f %8s\n' "glimra, hot key to preview on screen" "$preview" ""
printf '%-44s %12.1f %8d\n' "flameshot full -c, background process up" "$warm" "$(missed "$WORK/flameshot-warm.out")"
printf '%-44s %12s %8s\n' "flameshot full -c, cold start" "not timed" ""
ratio() { if [ "$(echo "$2 > 0" | bc -l)" = 1 ]; then printf '%.2f' "$(echo "$1 / $2" | bc -l)"; else echo n/a; fi; }
echo "ratio glimra / flameshot warm: $(ratio "$glimra" "$warm") (goal <= 0.5, aim 0.3)"
echo "(flameshot cold: it exits as soon as it has taken the clipboard, and without a clipboard manager"
echo " on this display its image is gone before another program can read it: no figure to give)"
echo "glimra, where the time goes:"
stage_profile "$WORK/glimra.out" "$WORK/glimra.log" \
    "grab event (hot key seen)" "Hotkey triggered" \
    "workflow started" "Workflow started" \
    "capture tool started" "Starting capture" \
    "PNG on disk (tool ended)" "Capture succeeded" \
    "saved to the captures folder" "Save succeeded" \
    "preview asked for" "Showing capture preview" \
    "image handed to the clipboard" "Workflow succeeded"

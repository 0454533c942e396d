#!/usr/bin/env bash
# Area pickers on a private Xvfb at 1920x1080 and at 3840x2160: Glimra's `glimra-screencapture -i`
# against flameshot's area capture (magnifier on). For each it prints the median time from start to
# the full-screen overlay mapped, and from a pointer motion to the end of the redraw it causes (seen
# by a second client through DAMAGE), then Glimra's ratios to flameshot.
# Usage: bench/picker.sh [runs] [motions per run]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS="${1:-7}"
MOTIONS="${2:-30}"
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages flameshot xvfb x11-utils imagemagick bc fonts-dejavu-core dbus libxcb-damage0-dev libxcb-xtest0-dev

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=OFF -DGLIMRA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target glimra-screencapture picker-driver >/dev/null
TOOL="$BUILD/src/glimra-screencapture"
DRIVER="$BUILD/bench/picker-driver"

# flameshot keeps its settings in the home folder: a private one, without first-run messages.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p "$XDG_CONFIG_HOME/flameshot"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '[General]\nshowHelp=false\nshowStartupLaunchMessage=false\ncheckForUpdates=false\ndisabledTrayIcon=true\nshowMagnifier=true\n' \
    > "$XDG_CONFIG_HOME/flameshot/flameshot.ini"

measure() { # size
    local size="$1"
    session_xvfb "${size}x24"
    /usr/bin/convert -seed 7 -size "$size" plasma:fractal -blur 0x2 -depth 8 "$WORK/desktop-$size.png"
    display -geometry +0+0 -borderwidth 0 "$WORK/desktop-$size.png" &
    session_track $!
    sleep 2
    session_wait "$DRIVER" "$RUNS" "$MOTIONS" -- "$TOOL" -i "$WORK/picked.png" > "$WORK/glimra-$size.out"
    # One session bus for all of flameshot's runs, so none of them pays for starting it.
    session_wait dbus-run-session -- "$DRIVER" "$RUNS" "$MOTIONS" -- flameshot gui > "$WORK/flameshot-$size.out" 2>/dev/null
    for tool in glimra flameshot; do
        grep '^map_ms' "$WORK/$tool-$size.out" | cut -d' ' -f2 > "$WORK/$tool-$size.map"
        grep '^motion_ms' "$WORK/$tool-$size.out" | cut -d' ' -f2 > "$WORK/$tool-$size.motion"
    done
}

for size in 1920x1080 3840x2160; do
    measure "$size"
done

printf '%-10s %-10s %18s %20s %8s\n' size tool "map ms (median)" "motion ms (median)" missed
for size in 1920x1080 3840x2160; do
    for tool in glimra flameshot; do
        printf '%-10s %-10s %18.1f %20.2f %8d\n' "$size" "$tool" "$(median "$WORK/$tool-$size.map")" \
            "$(median "$WORK/$tool-$size.motion")" "$(grep -c '^motion_missed' "$WORK/$tool-$size.out" || true)"
    done
done
for size in 1920x1080 3840x2160; do
    printf '%s map ratio glimra/flameshot: %.2f (target: glimra under 50 ms at 1920x1080)\n' "$size" \
        "$(echo "$(median "$WORK/glimra-$size.map") / $(median "$WORK/flameshot-$size.map")" | bc -l)"
    printf '%s motion ratio glimra/flameshot: %.2f\n' "$size" \
        "$(echo "$(median "$WORK/glimra-$size.motion") / $(median "$WORK/flameshot-$size.motion")" | bc -l)"
done

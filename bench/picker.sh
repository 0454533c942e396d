#!/usr/bin/env bash
# Area pickers on a private Xvfb at 1920x1080, at 3840x2160, and at 3840x1080 split into two
# monitors side by side (xrandr): Glimra's `glimra-screencapture -i` against flameshot's area
# capture (magnifier on). For each it prints the median time from start to the overlay mapped over
# the whole screen (both monitors), from a pointer motion to the end of the redraw it causes (seen
# by a second client through DAMAGE), and from Return on an area dragged out (across the two
# monitors' border where there are two) to the file written, then Glimra's ratios.
# Usage: bench/picker.sh [runs] [motions per run]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS="${1:-7}"
MOTIONS="${2:-30}"
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages flameshot xvfb x11-utils x11-xserver-utils imagemagick bc fonts-dejavu-core dbus libxcb-damage0-dev libxcb-xtest0-dev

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

CASES=(1920x1080 3840x2160 3840x1080+2)
measure() { # case: WIDTHxHEIGHT, with +2 for two monitors side by side
    local case="$1" size="${1%+*}" area=800,400,300,200
    session_xvfb "${size}x24"
    /usr/bin/convert -seed 7 -size "$size" plasma:fractal -blur 0x2 -depth 8 "$WORK/desktop-$case.png"
    # Also the client that keeps Xvfb's monitors: they go when its last client leaves.
    display -geometry +0+0 -borderwidth 0 "$WORK/desktop-$case.png" &
    session_track $!
    sleep 2
    if [ "$case" != "$size" ]; then
        local half=$(( ${size%x*} / 2 )) height="${size#*x}"
        xrandr --setmonitor A "$half/508x$height/286+0+0" screen >/dev/null
        xrandr --setmonitor B "$half/508x$height/286+$half+0" none >/dev/null
        xrandr --listmonitors | grep -q '^Monitors: 2' || { echo "two monitors not set up" >&2; exit 1; }
        area="$(( half - 120 )),500,300,200"
    fi
    session_wait "$DRIVER" "$RUNS" "$MOTIONS" --area "$area" "$WORK/glimra-picked.png" -- "$TOOL" -i "$WORK/glimra-picked.png" \
        > "$WORK/glimra-$case.out"
    # One session bus for all of flameshot's runs, so none of them pays for starting it.
    session_wait dbus-run-session -- "$DRIVER" "$RUNS" "$MOTIONS" --area "$area" "$WORK/flameshot-picked.png" \
        -- flameshot gui -p "$WORK/flameshot-picked.png" > "$WORK/flameshot-$case.out" 2>/dev/null
    for tool in glimra flameshot; do
        for figure in map motion file; do
            grep "^${figure}_ms" "$WORK/$tool-$case.out" | cut -d' ' -f2 > "$WORK/$tool-$case.$figure"
        done
    done
}

for case in "${CASES[@]}"; do
    measure "$case"
done

med() { if [ -s "$1" ]; then median "$1"; else echo nan; fi; }
ratio() { if [ "$1" = nan ] || [ "$2" = nan ]; then echo nan; else echo "$1 / $2" | bc -l; fi; }
printf '%-12s %-10s %16s %18s %16s %8s\n' case tool "map ms (median)" "motion ms (median)" "file ms (median)" missed
for case in "${CASES[@]}"; do
    for tool in glimra flameshot; do
        printf '%-12s %-10s %16.1f %18.2f %16.1f %8d\n' "$case" "$tool" "$(med "$WORK/$tool-$case.map")" \
            "$(med "$WORK/$tool-$case.motion")" "$(med "$WORK/$tool-$case.file")" \
            "$(grep -c '_missed' "$WORK/$tool-$case.out" || true)"
    done
done
for case in "${CASES[@]}"; do
    for figure in map motion file; do
        printf '%s %s ratio glimra/flameshot: %.2f\n' "$case" "$figure" \
            "$(ratio "$(med "$WORK/glimra-$case.$figure")" "$(med "$WORK/flameshot-$case.$figure")")"
    done
done
echo "(target: glimra's map under 50 ms at 1920x1080; load: $(cut -d' ' -f1-3 /proc/loadavg))"

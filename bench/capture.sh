#!/usr/bin/env bash
# Full-screen captures of the same detailed 1920x1080 picture on a private Xvfb: Glimra's
# glimra-screencapture against scrot and maim. Prints median wall time, CPU time and PNG size of
# each, and Glimra's ratios to the fastest peer. Usage: bench/capture.sh [runs]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS="${1:-15}"
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages scrot maim imagemagick xvfb x11-utils bc time fonts-dejavu-core

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target glimra-screencapture >/dev/null
TOOL="$BUILD/src/glimra-screencapture"

session_xvfb 1920x1080x24

show_desktop_picture

run() { # name output command...
    local name="$1" out="$2"; shift 2
    : > "$WORK/$name.wall"; : > "$WORK/$name.cpu"
    "$@" >/dev/null 2>&1 # warm-up
    for _ in $(seq "$RUNS"); do
        rm -f "$out"
        local start end
        start=$(date +%s%N)
        /usr/bin/time -f '%U %S' -o "$WORK/cpu.one" "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        echo "($end - $start) / 1000000" | bc -l >> "$WORK/$name.wall"
        awk '{print ($1 + $2) * 1000}' "$WORK/cpu.one" >> "$WORK/$name.cpu"
    done
    stat -c %s "$out" > "$WORK/$name.size"
}

run glimra "$WORK/g.png" "$TOOL" "$WORK/g.png"
run scrot "$WORK/s.png" scrot -o "$WORK/s.png"
run maim "$WORK/m.png" maim "$WORK/m.png"

printf '%-8s %14s %14s %12s\n' tool "wall ms (med)" "cpu ms (med)" "PNG bytes"
for n in glimra scrot maim; do
    printf '%-8s %14.1f %14.1f %12d\n' "$n" "$(median "$WORK/$n.wall")" "$(median "$WORK/$n.cpu")" "$(cat "$WORK/$n.size")"
done
fastest=scrot
[ "$(echo "$(median "$WORK/maim.wall") < $(median "$WORK/scrot.wall")" | bc)" = 1 ] && fastest=maim
printf 'fastest peer: %s\n' "$fastest"
printf 'wall ratio glimra/%s: %.2f (target <= 0.50)\n' "$fastest" "$(echo "$(median "$WORK/glimra.wall") / $(median "$WORK/$fastest.wall")" | bc -l)"
printf 'size ratio glimra/%s: %.2f (target <= 1.15)\n' "$fastest" "$(echo "$(cat "$WORK/glimra.size") / $(cat "$WORK/$fastest.size")" | bc -l)"

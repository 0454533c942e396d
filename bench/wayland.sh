#!/usr/bin/env bash
# Full-screen capture to clipboard on a headless Wayland desktop (sway at 1920x1080, a desktop
# picture as its background): `glimra --capture full` handed to the Glimra running in the
# background (local destination), against `grim - | wl-copy -t image/png`, in the same run. Times
# run from the command's start to the moment a clipboard manager (the compositor's data-control)
# sees the new image. Glimra's last capture is then compared with grim's picture, pixel by pixel.
# Usage: bench/wayland.sh [runs]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "${1:-}" = --inside-desktop ]; then
    # As the desktop's user, inside the session of tests/support/with-wayland-session.sh; the
    # programs are on PATH.
    RUNS="$2"
    OUT="$GLIMRA_TEST_ARTIFACTS"
    swaymsg "output HEADLESS-1 bg $(dirname "$(command -v glimra)")/desktop.png fill" >/dev/null
    mkdir -p "$XDG_CONFIG_HOME/Glimra" "$HOME/captures"
    printf '[General]\ncom.glimra.onboarding.complete=true\ncom.glimra.capture.saveDirectory=%s\n' "$HOME/captures" \
        > "$XDG_CONFIG_HOME/Glimra/Glimra.conf"
    GLIMRA_UPLOAD_API_KEY=bench glimra --background 2> "$OUT/glimra.log" &
    for _ in $(seq 300); do
        gdbus introspect --session --dest com.glimra.app --object-path /com/glimra/app >/dev/null 2>&1 && break
        sleep 0.1
    done
    sleep 1
    uptime > "$OUT/load-before"
    # The preview fades out between runs: none of Glimra's windows is up at the next start.
    wayland-clipboard-driver "$RUNS" 3000 -- env GLIMRA_UPLOAD_API_KEY=bench glimra --capture full > "$OUT/glimra.out"
    wayland-clipboard-driver "$RUNS" 1500 -- sh -c 'grim - | wl-copy -t image/png' > "$OUT/grim.out"
    uptime > "$OUT/load-after"
    grim "$OUT/grim.png"
    cp "$(ls -t "$HOME"/captures/*.png | head -n 1)" "$OUT/glimra.png"
    GLIMRA_UPLOAD_API_KEY=bench glimra --quit
    exit 0
fi

RUNS="${1:-15}"
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages sway swaybg grim wl-clipboard xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk \
    pipewire gnome-keyring libglib2.0-bin imagemagick bc fonts-dejavu-core libxcb-damage0-dev libxcb-xtest0-dev

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=OFF -DGLIMRA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target glimra glimra_info wayland-clipboard-driver >/dev/null

# The desktop picture of the X11 benchmarks, as the desktop's background.
text="$(for i in $(seq 30); do echo "Line $i: The quick brown fox jumps over the lazy dog; 0123456789, screenshots to a link."; done)"
/usr/bin/convert -seed 7 -size 1920x1080 plasma:fractal -blur 0x2 \
    \( -size 1100x700 xc:'#f4f4f4' -fill '#222' -font DejaVu-Sans -pointsize 15 -annotate +30+40 "$text" \) \
    -geometry +120+90 -composite \( -size 420x1000 gradient:'#3a6ea5-#0b1e33' \) -geometry +1450+40 -composite \
    -depth 8 "$WORK/desktop.png"

mkdir -p "$WORK/artifacts"
GLIMRA_TEST_ARTIFACTS="$WORK/artifacts" session_wait "$ROOT/tests/support/with-wayland-session.sh" \
    --copy "$BUILD/src/glimra" --copy "$BUILD/src/Glimra.info" --copy "$BUILD/bench/wayland-clipboard-driver" \
    --copy "$WORK/desktop.png" --copy "$0" -- "$(basename "$0")" --inside-desktop "$RUNS"
A="$WORK/artifacts/wayland"

for tool in glimra grim; do grep '^ms' "$A/$tool.out" | cut -d' ' -f2 > "$WORK/$tool.ms"; done
glimra="$(median "$WORK/glimra.ms")"
grim="$(median "$WORK/grim.ms")"
differing="$(/usr/bin/compare -metric AE "$A/glimra.png" "$A/grim.png" null: 2>&1 || true)"
echo "load before: $(cat "$A/load-before")"
echo "load after:  $(cat "$A/load-after")"
printf '%-44s %12s %8s\n' "" "median ms" missed
printf '%-44s %12.1f %8d\n' "glimra --capture full to clipboard" "$glimra" "$(grep -c missed "$A/glimra.out" || true)"
printf '%-44s %12.1f %8d\n' "grim - | wl-copy -t image/png" "$grim" "$(grep -c missed "$A/grim.out" || true)"
printf 'ratio glimra / grim: %.2f (goal <= 1.2); pixels that differ from grim'"'"'s picture: %s\n' \
    "$(echo "$glimra / $grim" | bc -l)" "$differing"

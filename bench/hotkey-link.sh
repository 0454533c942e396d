#!/usr/bin/env bash
# Hot key to link on the clipboard on a private Xvfb at 1920x1080: Glimra running in the background
# with the App Cloud destination, glimra-upload-server on loopback, against what a user would
# script instead with the same server: scrot to a file, curl -F to the server, xclip of the link.
# Then the same through a relay that delays every chunk 25 ms each way (a 50 ms round trip).
# Times run from the key press (Glimra) or the pipeline's start to the moment another program
# sees the link's new owner of the clipboard; then where Glimra's time goes, stage by stage, from
# its log. Usage: bench/hotkey-link.sh [runs] (GLIMRA_BENCH_KEEP=FOLDER keeps the run's logs there)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KEY=bench-key-0123456789abcdefghijklmnopqrstuv

if [ "${1:-}" = --inside-bus ]; then
    # Run by the part below, inside a session bus of its own with an unlocked keyring.
    echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    "$BUILD/bench/set-destination" customEndpoint
    for delay in 0 25; do
        if [ "$delay" = 0 ]; then
            port="$SERVER_PORT"
        else
            "$BUILD/tests/tcp-relay" "$SERVER_PORT" "$delay" > "$WORK/relay.port" &
            relay=$!
            for _ in $(seq 100); do [ -s "$WORK/relay.port" ] && break; sleep 0.05; done
            port="$(cat "$WORK/relay.port")"
        fi
        GLIMRA_LOG_CLOCK=1 GLIMRA_UPLOAD_URL="http://127.0.0.1:$port" GLIMRA_UPLOAD_API_KEY="$KEY" "$GLIMRA" --background \
            2> "$WORK/glimra-$delay.log" &
        for _ in $(seq 300); do grep -q 'Global hotkeys registered' "$WORK/glimra-$delay.log" && break; sleep 0.1; done
        grep -q 'Global hotkeys registered' "$WORK/glimra-$delay.log" ||
            { echo "Glimra did not start:" >&2; cat "$WORK/glimra-$delay.log" >&2; exit 1; }
        # The preview fades 2 s after the link is on the clipboard: none of Glimra's windows is
        # up at the next press.
        "$DRIVER" "$RUNS" 3000 --text -- xdotool key --delay 0 alt+shift+super+5 > "$WORK/glimra-$delay.out"
        GLIMRA_UPLOAD_API_KEY="$KEY" "$GLIMRA" --quit
        "$DRIVER" "$RUNS" 1500 --text -- sh -c "scrot -o '$WORK/shot.png' && curl -s -F 'file=@$WORK/shot.png' \
            -H 'Authorization: Bearer $KEY' http://127.0.0.1:$port/upload \
            | sed -n 's/.*\"url\": *\"\\([^\"]*\\)\".*/\\1/p' | xclip -selection clipboard" > "$WORK/script-$delay.out"
        [ "$delay" = 0 ] || kill "$relay"
    done
    exit 0
fi

RUNS="${1:-7}"
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages scrot curl xclip xvfb x11-utils xdotool imagemagick bc dbus gnome-keyring fonts-dejavu-core \
    libxcb-damage0-dev libxcb-xtest0-dev

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=ON -DGLIMRA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target glimra glimra-screencapture glimra_info glimra-upload-server clipboard-driver \
    set-destination tcp-relay >/dev/null
export GLIMRA="$BUILD/src/glimra" DRIVER="$BUILD/bench/clipboard-driver" BUILD RUNS WORK

private_home
mkdir -p "$WORK/server"
echo "$KEY" > "$WORK/server/keys"
chmod 600 "$WORK/server/keys"
"$BUILD/tools/upload-server/glimra-upload-server" --listen 127.0.0.1:0 --storage "$WORK/server" \
    --keys "$WORK/server/keys" --rate-limit 0 > "$WORK/server.log" 2> "$WORK/server.err" &
session_track $!
for _ in $(seq 100); do grep -q 'listening on' "$WORK/server.err" && break; sleep 0.05; done
SERVER_PORT="$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\).*|\1|p' "$WORK/server.err")"
[ -n "$SERVER_PORT" ] || { echo "the upload server did not start:" >&2; cat "$WORK/server.err" >&2; exit 1; }
export SERVER_PORT

session_xvfb 1920x1080x24
show_desktop_picture

uptime
session_wait dbus-run-session -- "$0" --inside-bus
keep_logs
uptime

printf '%-34s %12s %12s %8s\n' "" "glimra ms" "script ms" ratio
for delay in 0 25; do
    for tool in glimra script; do
        grep '^ms' "$WORK/$tool-$delay.out" | cut -d' ' -f2 > "$WORK/$tool-$delay.ms"
        missed="$(grep -c missed "$WORK/$tool-$delay.out" || true)"
        [ "$missed" = 0 ] || echo "$tool, one-way delay $delay ms: $missed runs gave no link" >&2
        grep '^text' "$WORK/$tool-$delay.out" | grep -q 'text http' ||
            echo "$tool, one-way delay $delay ms: the clipboard's last text is no link" >&2
    done
    g="$(median "$WORK/glimra-$delay.ms")"; s="$(median "$WORK/script-$delay.ms")"
    printf '%-34s %12.1f %12.1f %8.2f\n' "hot key to link, RTT $((delay * 2)) ms" "$g" "$s" "$(echo "$g / $s" | bc -l)"
done
echo "goal: ratio <= 0.70 on loopback and at 50 ms round trip"
for delay in 0 25; do
    echo "glimra, RTT $((delay * 2)) ms, where the time goes:"
    stage_profile "$WORK/glimra-$delay.out" "$WORK/glimra-$delay.log" \
        "grab event (hot key seen)" "Hotkey triggered" \
        "workflow started" "Workflow started" \
        "capture tool started" "Starting capture" \
        "PNG on disk (tool ended)" "Capture succeeded" \
        "saved to the captures folder" "Save succeeded" \
        "preview asked for" "Showing capture preview" \
        "upload started" "HTTP upload start" \
        "upload answered" "HTTP upload succeeded" \
        "link handed to the clipboard" "Workflow succeeded"
done

#!/usr/bin/env bash
# Idle memory on a private Xvfb, after every window was used and closed: Glimra started as a new
# user starts it (the onboarding walked a few pages, closed, opened again and finished with App
# Cloud), a capture from the capture window and one by its command, each with its preview and
# upload, the history window "Recent Captures" and the settings opened and closed by their keys;
# against flameshot's tray daemon after a capture, in the same run: RssAnon and VmRSS from /proc.
# Goal for Glimra: RssAnon at or below flameshot's. Usage: bench/idle-memory.sh [settle seconds]
# (GLIMRA_BENCH_KEEP=FOLDER keeps the run's logs there)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }

# Waits until a window of this title is on the screen (up) or none is (gone); fails after 30 s.
window() { # up|gone title
    for _ in $(seq 300); do
        if xdotool search --onlyvisible --name "^$2\$" >/dev/null 2>&1; then
            [ "$1" = up ] && return 0
        else
            [ "$1" = gone ] && return 0
        fi
        sleep 0.1
    done
    echo "the window \"$2\" is not $1" >&2
    cat "$WORK/glimra.log" >&2
    exit 1
}
# Keys into a window of ours: no window manager here, so the keyboard focus is set first.
keys_to() { # title keys...
    local title="$1"; shift
    xdotool windowfocus --sync "$(xdotool search --onlyvisible --name "^$title\$" | head -1)"
    sleep 0.3
    xdotool key --delay 150 "$@"
}
log_says() { # text [times]
    for _ in $(seq 300); do [ "$(grep -c "$1" "$WORK/glimra.log")" -ge "${2:-1}" ] && return 0; sleep 0.1; done
    echo "Glimra never logged \"$1\":" >&2
    cat "$WORK/glimra.log" >&2
    exit 1
}

if [ "${1:-}" = --inside-bus ]; then
    # Run by the part below, inside a session bus of its own with an unlocked keyring.
    echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    # No key of its own: App Cloud, the destination a new user is offered first, uploads to this
    # computer's own upload server, which Glimra starts.
    unset GLIMRA_UPLOAD_API_KEY GLIMRA_UPLOAD_URL
    glimra() { "$GLIMRA" "$@"; }
    "$GLIMRA" 2> "$WORK/glimra.log" &
    pid=$!
    # The onboarding: three pages on (each starts on its button), closed on the fourth.
    window up Glimra
    keys_to Glimra Return
    sleep 0.5
    keys_to Glimra Return
    sleep 0.5
    keys_to Glimra Return
    sleep 0.5
    keys_to Glimra ctrl+w
    window gone Glimra
    # Opened again where it was left, finished with the destination it offers; the capture
    # window takes the main window, and its first button takes a capture with its preview.
    glimra
    window up Glimra
    keys_to Glimra Return
    sleep 1.5
    keys_to Glimra Return
    log_says 'Workflow succeeded'
    window up "Glimra preview"
    keys_to Glimra ctrl+w
    window gone Glimra
    window gone "Glimra preview"
    # A capture by its command, as a desktop shortcut takes one.
    glimra --capture full
    log_says 'Workflow succeeded' 2
    window gone "Glimra preview"
    # The history with those captures' thumbnails, and the settings: each closed by its key.
    glimra --history
    window up "Recent Captures"
    sleep 1
    keys_to "Recent Captures" Escape
    window gone "Recent Captures"
    glimra --settings
    window up Settings
    sleep 1
    keys_to Settings Escape
    window gone Settings

    flameshot >/dev/null 2>&1 &
    daemon=$!
    sleep 2
    flameshot full -c >/dev/null 2>&1
    # Nothing of either on the screen, and time for what waits to be released.
    sleep "$SETTLE"
    xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1 && { echo "a Glimra window is still up" >&2; exit 1; }
    echo "glimra $(kib "$pid" RssAnon) $(kib "$pid" VmRSS)" > "$WORK/memory"
    echo "flameshot $(kib "$daemon" RssAnon) $(kib "$daemon" VmRSS)" >> "$WORK/memory"
    server="$(pgrep -P "$pid" -f glimra-upload-server || true)"
    [ -z "$server" ] || echo "server $(kib "$server" RssAnon) $(kib "$server" VmRSS)" >> "$WORK/memory"
    glimra --quit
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
# A new user: the onboarding is not done yet.
printf '[General]\ncom.glimra.capture.saveDirectory=%s\n' "$WORK/captures" > "$XDG_CONFIG_HOME/Glimra/Glimra.conf"

session_xvfb 1920x1080x24
uptime
session_wait dbus-run-session -- "$0" --inside-bus || { keep_logs; exit 1; }
keep_logs
uptime

mb() { echo "$1 / 1024" | bc -l; }
read -r _ g_anon g_rss < <(grep '^glimra' "$WORK/memory")
read -r _ f_anon f_rss < <(grep '^flameshot' "$WORK/memory")
printf '%-20s %12s %12s\n' "" "RssAnon MB" "VmRSS MB"
printf '%-20s %12.1f %12.1f\n' glimra "$(mb "$g_anon")" "$(mb "$g_rss")"
printf '%-20s %12.1f %12.1f\n' "flameshot daemon" "$(mb "$f_anon")" "$(mb "$f_rss")"
if read -r _ s_anon s_rss < <(grep '^server' "$WORK/memory"); then
    printf '%-20s %12.1f %12.1f\n' "(glimra's own upload server, a process of its own)" "$(mb "$s_anon")" "$(mb "$s_rss")"
fi
printf 'ratio glimra/flameshot: RssAnon %.2f, VmRSS %.2f; goal for glimra: RssAnon <= flameshot'"'"'s\n' \
    "$(echo "$g_anon / $f_anon" | bc -l)" "$(echo "$g_rss / $f_rss" | bc -l)"

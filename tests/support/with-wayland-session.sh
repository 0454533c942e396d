#!/usr/bin/env bash
# Runs a command inside a headless Wayland desktop of its own: sway (Xwayland on demand), pipewire
# and the desktop portals (xdg-desktop-portal with its wlr and gtk backends) on a private D-Bus
# session bus. sway refuses to run as root, so a root caller runs the desktop as the unprivileged
# user nobody, with a /tmp of its own (the wlr portal writes every screenshot to /tmp/out.png,
# which runs side by side would share). Everything started stops on every way out.
#
#   with-wayland-session.sh [--copy FILE]... -- COMMAND [ARGS...]
#
# The files given with --copy go to a folder of the session that comes first on PATH (the
# desktop's user may not be able to read the build folder). Inside: WAYLAND_DISPLAY, SWAYSOCK,
# GLIMRA_TEST_ARTIFACTS (copied out to the caller's GLIMRA_TEST_ARTIFACTS at the end).
# Exits with the command's status, or 77 (skipped) when no such desktop can run here.
set -euo pipefail

if [ "${1:-}" = --inner ]; then
    # As the desktop's user, on the session bus of dbus-run-session.
    shift
    export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
    export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
    pids=()
    stop() {
        local status=$?
        [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
        wait 2>/dev/null || true
        exit "$status"
    }
    trap stop EXIT
    trap 'exit 143' TERM INT HUP
    # The screenshot portal's wlr backend exits without pipewire.
    pipewire >"$GLIMRA_TEST_ARTIFACTS/pipewire.log" 2>&1 &
    pids+=($!)
    sway -c "$HOME/sway.conf" >"$GLIMRA_TEST_ARTIFACTS/sway.log" 2>&1 &
    pids+=($!)
    socket=""
    for _ in $(seq 200); do
        socket="$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'wayland-[0-9]*' ! -name '*.lock' -printf '%f\n' | head -n 1)"
        ipc="$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'sway-ipc.*.sock' | head -n 1)"
        [ -n "$socket" ] && [ -n "$ipc" ] && break
        kill -0 "${pids[1]}" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$socket" ] || [ -z "$ipc" ]; then
        echo "SKIP: sway did not start here:" >&2
        tail -n 20 "$GLIMRA_TEST_ARTIFACTS/sway.log" >&2
        exit 77
    fi
    export WAYLAND_DISPLAY="$socket" SWAYSOCK="$ipc"
    # The portals start on demand from the bus and must see the desktop.
    dbus-update-activation-environment WAYLAND_DISPLAY SWAYSOCK XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
        XDG_RUNTIME_DIR XDG_CONFIG_HOME HOME PATH
    # The portal looks for a Secret Service as it starts; one started on demand keeps it waiting.
    echo -n glimra-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    # Started here, so that the first request of a test does not wait for it.
    if ! gdbus call --session --timeout 60 --dest org.freedesktop.portal.Desktop \
            --object-path /org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get \
            org.freedesktop.portal.Screenshot version >/dev/null; then
        echo "SKIP: the desktop portal did not start here" >&2
        exit 77
    fi
    status=0
    "$@" || status=$?
    exit "$status"
fi

copies=()
while [ $# -gt 0 ]; do
    case "$1" in
        --copy) copies+=("$2"); shift 2 ;;
        --) shift; break ;;
        *) echo "usage: $0 [--copy FILE]... -- COMMAND [ARGS...]" >&2; exit 2 ;;
    esac
done

missing=()
for tool in sway pipewire wtype wl-paste grim gdbus gnome-keyring-daemon dbus-run-session dbus-update-activation-environment; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
for program in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr /usr/libexec/xdg-desktop-portal-gtk; do
    [ -x "$program" ] || missing+=("$program")
done
if [ "$(id -u)" -eq 0 ]; then
    for tool in setpriv unshare; do command -v "$tool" >/dev/null || missing+=("$tool"); done
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIP: no headless Wayland desktop here, missing: ${missing[*]} (scripts/packages.txt lists them)" >&2
    exit 77
fi

SCRIPT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
ROOT="$(cd "$(dirname "$SCRIPT")/../.." && pwd)"
# shellcheck source=scripts/lib/session.sh
source "$ROOT/scripts/lib/session.sh"
session_begin glimra-wayland nested
OUTER_ARTIFACTS="${GLIMRA_TEST_ARTIFACTS:-}"

mkdir -p "$WORK/bin" "$WORK/home" "$WORK/config/xdg-desktop-portal-wlr" "$WORK/artifacts"
mkdir -m 700 "$WORK/runtime"
cp "$SCRIPT" "$WORK/bin/with-wayland-session.sh"
for file in "${copies[@]}"; do cp "$file" "$WORK/bin/"; done
printf 'output HEADLESS-1 mode 1920x1080 position 0 0\nxwayland enable\nfocus_follows_mouse no\n' >"$WORK/home/sway.conf"
printf '[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n' >"$WORK/config/xdg-desktop-portal-wlr/config"
# The portal's interactive screenshot asks slurp for an area; there is no pointer to drag one.
printf '#!/bin/sh\necho "100,100 640x480"\n' >"$WORK/bin/slurp"
chmod 755 "$WORK/bin/slurp" "$WORK"
# Leak suppressions travel with the session, out of reach of a hidden /tmp.
lsan="${LSAN_OPTIONS:-}"
if [[ "$lsan" =~ suppressions=([^:]*) ]] && [ -r "${BASH_REMATCH[1]}" ]; then
    cp "${BASH_REMATCH[1]}" "$WORK/bin/lsan.supp"
    lsan="${lsan/${BASH_REMATCH[1]}/$WORK/bin/lsan.supp}"
fi

# libwayland-client has no frame pointers: only the slow unwinder sees that what Qt's Wayland
# plugin keeps for the life of the process is Qt's (scripts/lsan.supp).
asan="${ASAN_OPTIONS:-}"
[ -z "$asan" ] || asan="$asan:fast_unwind_on_malloc=0"

inner_env=(env -i PATH="$WORK/bin:/usr/bin:/bin" HOME="$WORK/home" LANG=C.UTF-8
    XDG_RUNTIME_DIR="$WORK/runtime" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/home/.local/share"
    XDG_CACHE_HOME="$WORK/home/.cache" GLIMRA_TEST_ARTIFACTS="$WORK/artifacts"
    GLIMRA_SESSION_MARK="${GLIMRA_SESSION_MARK:-}" GLIMRA_SESSION_INNER_MARK="$GLIMRA_SESSION_INNER_MARK"
    ASAN_OPTIONS="$asan" LSAN_OPTIONS="$lsan" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}"
    QT_QUICK_BACKEND="${QT_QUICK_BACKEND:-}"
    dbus-run-session -- bash "$WORK/bin/with-wayland-session.sh" --inner "$@")

status=0
if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$WORK"
    # A /tmp of its own; the session's folder, itself under /tmp, is put back in place.
    session_wait unshare --mount --propagation private -- bash -c '
        work="$1"; shift
        exec 9<"$work"
        mount -t tmpfs -o mode=1777 glimra-wayland-tmp /tmp
        mkdir -p "$work" && mount --no-canonicalize --bind /proc/self/fd/9 "$work"
        exec 9<&-
        exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
    ' bash "$WORK" "${inner_env[@]}" || status=$?
else
    session_wait "${inner_env[@]}" || status=$?
fi

if [ -n "$OUTER_ARTIFACTS" ]; then
    mkdir -p "$OUTER_ARTIFACTS/wayland"
    cp -r "$WORK/artifacts/." "$OUTER_ARTIFACTS/wayland/" 2>/dev/null || true
fi
exit "$status"

#!/usr/bin/env bash
# Runs the test suite of a build folder against real services started here and stopped on exit:
# an X server (Xvfb), a private D-Bus session with an unlocked Secret Service, and an sshd on
# 127.0.0.1. Usage: run-tests.sh BUILD_DIR [ctest options]
set -euo pipefail

BUILD="$(cd "$1" && pwd)"; shift
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORK="$(mktemp -d /tmp/glimra-tests.XXXXXX)"
PIDS=()

cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

# A private home, so nothing the tests write reaches the user's settings or keyring.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_RUNTIME_DIR="$WORK/runtime" XDG_CACHE_HOME="$WORK/home/.cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$HOME/.asoundrc"

# X server on the first free display.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp +extension MIT-SHM >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }

# sshd for the SFTP tests, when the suite has them.
if [ -x "$ROOT/tests/support/start-sshd.sh" ]; then
    # shellcheck source=/dev/null
    source "$ROOT/tests/support/start-sshd.sh"
fi

export QT_QPA_PLATFORM=xcb
# Software rendering keeps Mesa (and its unloadable drivers) out of the leak reports.
export QT_QUICK_BACKEND=software
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export GLIMRA_TEST_ARTIFACTS="${GLIMRA_TEST_ARTIFACTS:-$ROOT/artifacts}"
mkdir -p "$GLIMRA_TEST_ARTIFACTS"

cd "$BUILD"
# The keyring lives inside the private session bus; ctest runs inside it too.
exec dbus-run-session -- bash -c '
    echo -n glimra-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    ctest --output-on-failure --timeout 300 "$@"
' ctest "$@"

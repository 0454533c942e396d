#!/usr/bin/env bash
# Runs the test suite of a build folder against real services started here: an X server (Xvfb),
# a private D-Bus session with an unlocked Secret Service, and an sshd on 127.0.0.1 with a test
# user of this run. Everything is stopped and removed on every way out; a process of the run that
# outlives it makes the command fail. Usage: run-tests.sh BUILD_DIR [ctest options]
set -euo pipefail

BUILD="$(cd "$1" && pwd)"; shift
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/session.sh
source "$ROOT/scripts/lib/session.sh"
session_begin glimra-tests

# A private home, so nothing the tests write reaches the user's settings or keyring.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_RUNTIME_DIR="$WORK/runtime" XDG_CACHE_HOME="$WORK/home/.cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# Temporary files of the tests go with the run, even those of a test killed half way.
export TMPDIR="$WORK/tmp"
mkdir -p "$TMPDIR"
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$HOME/.asoundrc"

session_xvfb 1920x1080x24

# sshd and its test user for the SFTP tests.
# shellcheck source=tests/support/start-sshd.sh
source "$ROOT/tests/support/start-sshd.sh"

# Swift with its S3 layer for the tests labelled s3, when the run includes any of them and it is
# installed (scripts/packages-s3-tests.txt); without it those tests skip themselves.
# The package build is the longest test and needs nothing the others use: it starts now, niced,
# beside them, and dist_package takes its result (tests/dist/package.sh).
if [ "$(id -u)" -eq 0 ] && [ "$(cd "$BUILD" && ctest -N -L package "$@" | sed -n 's/^Total Tests: //p')" != 0 ]; then
    export GLIMRA_PACKAGE_PREBUILD="$WORK/package-prebuild"
    mkdir "$GLIMRA_PACKAGE_PREBUILD"
    echo "$ROOT/build/package" > "$GLIMRA_PACKAGE_PREBUILD/folder"
    (
        status=0
        nice -n 10 "$ROOT/glimra.sh" package "$ROOT/build/package" >"$GLIMRA_PACKAGE_PREBUILD/log" 2>&1 || status=$?
        echo "$status" > "$GLIMRA_PACKAGE_PREBUILD/status"
    ) &
    session_track $!
fi

if [ "$(cd "$BUILD" && ctest -N -L s3 "$@" | sed -n 's/^Total Tests: //p')" != 0 ]; then
    # shellcheck source=tests/support/start-swift.sh
    source "$ROOT/tests/support/start-swift.sh" ||
        echo "run-tests: the S3 tests will be skipped: Swift with its S3 layer is not installed or did not start" >&2
fi

export QT_QPA_PLATFORM=xcb
# The suite's desktop is this Xvfb, whatever session the suite was started from.
export GLIMRA_DISPLAY_SERVER=x11
# Software rendering keeps Mesa (and its unloadable drivers) out of the leak reports.
export QT_QUICK_BACKEND=software
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export GLIMRA_TEST_ARTIFACTS="${GLIMRA_TEST_ARTIFACTS:-$ROOT/artifacts}"
mkdir -p "$GLIMRA_TEST_ARTIFACTS"

# The session bus of the run starts what the system's would, except the desktop portals: every
# window asks them for the colour scheme, and a portal answering on an X server disturbs and slows
# the window tests. The Wayland tests start portals of their own on a bus of their own.
mkdir "$WORK/bus-services"
for service in /usr/share/dbus-1/services/*.service; do
    case "${service##*/}" in
        org.freedesktop.portal.*|org.freedesktop.impl.portal.*) ;;
        *) ln -s "$service" "$WORK/bus-services/" ;;
    esac
done
sed "s|<standard_session_servicedirs */>|<servicedir>$WORK/bus-services</servicedir>|" \
    /usr/share/dbus-1/session.conf >"$WORK/bus.conf"

cd "$BUILD"
# The keyring lives inside the private session bus; ctest runs inside it too. The bus and the
# keyring end with it.
session_wait dbus-run-session --config-file="$WORK/bus.conf" -- bash -c '
    echo -n glimra-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    status=0
    ctest --output-on-failure --timeout 300 "$@" || status=$?
    exit $status
' ctest "$@"

#!/usr/bin/env bash
# Glimra's two entry points on a Debian 12 machine (run as root, or with sudo for the install):
#   ./glimra.sh run [glimra options]   install what is missing, build, install for this user in
#                                      ~/.local, start Glimra
#   ./glimra.sh test [ctest options]   install what is missing, build with sanitizers, run every test
#   ./glimra.sh uninstall              remove what `run` installed (settings and captures stay)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"

log() { printf '[glimra] %s\n' "$*" >&2; }

install_packages() { # list file
    local missing=()
    while read -r pkg; do
        [ -n "$pkg" ] || continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$pkg")
    done < "$1"
    if [ ${#missing[@]} -eq 0 ]; then
        log "all Debian packages of $(basename "$1") present"
        return
    fi
    log "installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
}

build() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir"
}

cmd_run() {
    install_packages "$ROOT/scripts/packages.txt"
    build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMRA_BUILD_TESTS=OFF
    # Installed for this user, where the desktop finds it: any start (the menu, login, the session
    # bus, a shortcut's `glimra --capture ...`) runs the same program, which starts what it needs.
    local prefix="${GLIMRA_INSTALL_PREFIX:-$HOME/.local}"
    cmake --install "$ROOT/build/release" --prefix "$prefix" >/dev/null
    command -v update-desktop-database >/dev/null &&
        update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
    log "installed for $(id -un): $prefix/bin/glimra (with glimra-upload-server), the menu entry" \
        "$prefix/share/applications/com.glimra.app.desktop, its icon and D-Bus service under $prefix/share"
    log "to remove it: ./glimra.sh uninstall"
    case ":$PATH:" in
        *":$prefix/bin:"*) ;;
        *) log "$prefix/bin is not on your PATH yet: it is after your next login (Debian's ~/.profile adds ~/.local/bin when it exists)" ;;
    esac
    # A launch-at-login entry of an earlier run names the program in this build folder: the
    # installed one from now on.
    local autostart="${XDG_CONFIG_HOME:-$HOME/.config}/autostart/com.glimra.app.desktop"
    if [ -f "$autostart" ] && grep -qF "$ROOT/build/release/src/glimra" "$autostart"; then
        local quoted="\"$prefix/bin/glimra\""
        awk -v exec="Exec=$quoted --background" '/^Exec=/ { print exec; next } { print }' "$autostart" \
            > "$autostart.new" && mv "$autostart.new" "$autostart"
        log "the launch-at-login entry now starts $prefix/bin/glimra"
    fi
    exec "$prefix/bin/glimra" "$@"
}

# What `run` installed, from the list cmake wrote; the settings, keys and captures stay.
cmd_uninstall() {
    local manifest="$ROOT/build/release/install_manifest.txt"
    [ -f "$manifest" ] || { log "nothing installed from this folder ($manifest is missing)"; return 0; }
    "${GLIMRA_INSTALL_PREFIX:-$HOME/.local}/bin/glimra" --quit 2>/dev/null || true
    local file
    while read -r file; do
        [ -n "$file" ] && rm -f -- "$file"
    done < "$manifest"
    rm -f -- "${XDG_CONFIG_HOME:-$HOME/.config}/autostart/com.glimra.app.desktop"
    log "removed $(wc -l < "$manifest") installed files and the launch-at-login entry"
}

cmd_test() {
    install_packages "$ROOT/scripts/packages.txt"
    # The S3 tests' store (Swift, ~260 MB) is for the tests alone; without it they are skipped.
    install_packages "$ROOT/scripts/packages-s3-tests.txt" ||
        log "could not install $(tr '\n' ' ' < "$ROOT/scripts/packages-s3-tests.txt"): the S3 tests will be skipped"
    build "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DGLIMRA_SANITIZE=ON -DGLIMRA_BUILD_TESTS=ON
    exec "$ROOT/scripts/run-tests.sh" "$ROOT/build/asan" "$@"
}

case "${1:-}" in
    run) shift; cmd_run "$@" ;;
    test) shift; cmd_test "$@" ;;
    uninstall) shift; cmd_uninstall ;;
    *) echo "usage: $0 run [glimra options] | test [ctest options] | uninstall" >&2; exit 2 ;;
esac

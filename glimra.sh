#!/usr/bin/env bash
# Glimra's two entry points on a Debian 12 machine (run as root, or with sudo for the install):
#   ./glimra.sh run [glimra options]   install what is missing, build, install for this user in
#                                      ~/.local, start Glimra
#   ./glimra.sh test [ctest options]   install what is missing, build with sanitizers, run every test
#   ./glimra.sh uninstall              remove what `run` installed (settings and captures stay)
#   ./glimra.sh package [folder]       install what is missing, build the Debian packages (build/package)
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

# The build dependencies debian/control declares.
install_build_dependencies() {
    if dpkg-checkbuilddeps "$ROOT/debian/control" 2>/dev/null; then
        log "all build dependencies of the Debian packages present"
        return
    fi
    log "installing the build dependencies of the Debian packages"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get build-dep -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "$ROOT" >/dev/null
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
        awk -v exec="Exec=$quoted --app-scope --background" '/^Exec=/ { print exec; next } { print }' "$autostart" \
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
    # The tests labelled package build and install the Debian packages.
    install_packages "$ROOT/scripts/packages-dist.txt"
    install_build_dependencies
    # Line tables only: the sanitizers' reports keep their files and lines, and the build takes
    # under half the disk (with full debugging information, every test's copy passes 6 GB).
    build "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
        -DGLIMRA_SANITIZE=ON -DGLIMRA_BUILD_TESTS=ON
    exec "$ROOT/scripts/run-tests.sh" "$ROOT/build/asan" "$@"
}

# The packages glimra and glimra-upload-server, built by Debian's own tools from a copy of this
# tree (dpkg-buildpackage writes beside the source folder), then checked with lintian.
cmd_package() {
    local out
    out="$(mkdir -p "${1:-$ROOT/build/package}" && cd "${1:-$ROOT/build/package}" && pwd)"
    install_packages "$ROOT/scripts/packages-dist.txt"
    install_build_dependencies
    local version source
    version="$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)"
    source="$out/glimra-$version"
    rm -rf "$source"
    rm -f "$out"/glimra*_"$version"_*.deb "$out"/glimra*_"$version"_*.ddeb "$out"/glimra_"$version"_*.buildinfo \
        "$out"/glimra_"$version"_*.changes
    mkdir -p "$source"
    # What the repository holds, uncommitted changes included; nothing of the build folders.
    if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$ROOT" ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' file; do [ -e "$ROOT/$file" ] && printf '%s\0' "$file"; done |
            tar -C "$ROOT" --null -T - -cf - | tar -C "$source" -xf -
    else
        tar -C "$ROOT" --exclude=./build --exclude=./artifacts -cf - . | tar -C "$source" -xf -
    fi
    log "building the packages in $out (log: $out/build.log)"
    if ! (cd "$source" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
        >"$out/build.log" 2>&1; then
        tail -n 40 "$out/build.log" >&2
        log "the package build failed (log: $out/build.log)"
        return 1
    fi
    local changes
    changes="$(ls "$out"/glimra_"$version"_*.changes)"
    log "lintian"
    lintian --fail-on error,warning "$changes"
    log "built: $(cd "$out" && ls glimra*_"$version"_*.deb | tr '\n' ' ')(in $out)"
}

case "${1:-}" in
    run) shift; cmd_run "$@" ;;
    test) shift; cmd_test "$@" ;;
    uninstall) shift; cmd_uninstall ;;
    package) shift; cmd_package "$@" ;;
    *) echo "usage: $0 run [glimra options] | test [ctest options] | package [folder] | uninstall" >&2; exit 2 ;;
esac

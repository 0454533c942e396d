#!/usr/bin/env bash
# Glimra's two entry points on a Debian 12 machine (run as root, or with sudo for the install):
#   ./glimra.sh run [glimra options]   install what is missing, build, start Glimra
#   ./glimra.sh test [ctest options]   install what is missing, build with sanitizers, run every test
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
    # Whatever this starts for Glimra stops when Glimra ends, or when this script is stopped. A
    # session of its own even when started from another's, whose processes its end would stop.
    # shellcheck source=scripts/lib/session.sh
    source "$ROOT/scripts/lib/session.sh"
    unset GLIMRA_SESSION_MARK
    session_begin glimra-run
    # shellcheck source=scripts/lib/local-upload-server.sh
    source "$ROOT/scripts/lib/local-upload-server.sh"
    if local_upload_server_start "$ROOT/build/release/tools/upload-server/glimra-upload-server" \
        "$ROOT/build/release/src/Glimra.info"; then
        [ -z "$LOCAL_UPLOAD_SERVER" ] ||
            log "\"App Cloud\" uploads go to $LOCAL_UPLOAD_SERVER (this computer's key: $LOCAL_UPLOAD_SERVER_KEYS)"
    else
        log "the local upload server did not start (see $LOCAL_UPLOAD_SERVER_LOG)"
    fi
    session_wait "$ROOT/build/release/src/glimra" "$@"
}

cmd_test() {
    install_packages "$ROOT/scripts/packages.txt"
    # The S3 tests' store (Swift, ~260 MB) is for the tests alone; without it they are skipped.
    install_packages "$ROOT/scripts/packages-s3-tests.txt" ||
        log "could not install $(tr '\n' ' ' < "$ROOT/scripts/packages-s3-tests.txt"): the S3 tests will be skipped"
    # The tests labelled package build and install the Debian packages.
    install_packages "$ROOT/scripts/packages-dist.txt"
    install_build_dependencies
    build "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DGLIMRA_SANITIZE=ON -DGLIMRA_BUILD_TESTS=ON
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
    package) shift; cmd_package "$@" ;;
    *) echo "usage: $0 run [glimra options] | test [ctest options] | package [folder]" >&2; exit 2 ;;
esac

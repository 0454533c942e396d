#!/usr/bin/env bash
# The Debian packages as users meet them: built with ./glimra.sh package (lintian included),
# checked, installed on this machine with apt-get, used (both --help, the server started as its
# systemd unit starts it, a capture of the installed program on the test X server), then purged,
# after which no file of theirs may be left. Needs root; skips where either package is already
# installed, so as never to touch the machine's own.
# Usage: package.sh SOURCE_DIR OUTPUT_DIR
set -euo pipefail
SOURCE="$1" OUT="$2"
PACKAGES=(glimra glimra-upload-server)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }
step() { echo "--- $*"; }

[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing packages needs root"; exit 77; }
for package in "${PACKAGES[@]}"; do
    if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$'; then
        echo "SKIP: $package is installed on this machine; the test would replace and purge it"
        exit 77
    fi
done

WORK="$(mktemp -d -t glimra-package-test.XXXXXX)"
SERVER_PID="" GLIMRA_PID="" INSTALLED=0
# What the emulated service start makes, as systemd would for the unit.
RUNTIME_DIR=/run/glimra-upload-server STATE_DIR=/var/lib/private/glimra-upload-server
finish() {
    [ -z "$GLIMRA_PID" ] || kill "$GLIMRA_PID" 2>/dev/null || true
    [ -z "$SERVER_PID" ] || kill "$SERVER_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    if [ "$INSTALLED" = 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 "${PACKAGES[@]}" >/dev/null 2>&1 || true
    fi
    rm -rf "$RUNTIME_DIR" "$WORK"
}
trap finish EXIT
trap 'exit 130' INT TERM

step "./glimra.sh package"
PREBUILD="${GLIMRA_PACKAGE_PREBUILD:-}"
if [ -n "$PREBUILD" ] && [ "$(realpath -m "$(cat "$PREBUILD/folder" 2>/dev/null)")" = "$(realpath -m "$OUT")" ]; then
    # Started by the test command before the other tests; its log is shown when it ends.
    while [ ! -s "$PREBUILD/status" ]; do sleep 1; done
    cat "$PREBUILD/log"
    [ "$(cat "$PREBUILD/status")" = 0 ] || { echo "FAIL: ./glimra.sh package" >&2; exit 1; }
else
    "$SOURCE/glimra.sh" package "$OUT"
fi
VERSION="$(dpkg-parsechangelog -l "$SOURCE/debian/changelog" -S Version)"
ARCH="$(dpkg --print-architecture)"
DEBS=("$OUT/glimra_${VERSION}_$ARCH.deb" "$OUT/glimra-upload-server_${VERSION}_$ARCH.deb")
pass "built ${DEBS[*]##*/}, lintian clean"

step "contents"
for deb in "${DEBS[@]}"; do
    tree="$WORK/contents/$(basename "$deb" .deb)"
    mkdir -p "$tree"
    dpkg-deb -x "$deb" "$tree"
    # Nothing of the build's folders: no path the installed programs could not reach.
    found="$(grep -rlaF -e "$SOURCE" -e "$OUT" -e "/obj-" "$tree" || true)"
    [ -z "$found" ] && pass "${deb##*/} names no build folder" || fail "${deb##*/} names a build folder in: $found"
done
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
while read -r package path; do
    contents "$OUT/${package}_${VERSION}_$ARCH.deb" | grep -qxF "$path" || fail "$package lacks $path"
done <<'FILES'
glimra /usr/bin/glimra
glimra /usr/libexec/glimra/glimra-screencapture
glimra /usr/share/applications/com.glimra.app.desktop
glimra /usr/share/dbus-1/services/com.glimra.app.service
glimra /usr/share/icons/hicolor/scalable/apps/com.glimra.app.svg
glimra /usr/share/glimra/Glimra.info
glimra /usr/share/metainfo/com.glimra.app.metainfo.xml
glimra /usr/share/man/man1/glimra.1.gz
glimra /usr/share/bash-completion/completions/glimra
glimra /usr/share/zsh/vendor-completions/_glimra
glimra-upload-server /usr/bin/glimra-upload-server
glimra-upload-server /usr/libexec/glimra-upload-server/copy-keys
glimra-upload-server /etc/glimra-upload-server/server.conf
glimra-upload-server /lib/systemd/system/glimra-upload-server.service
glimra-upload-server /usr/share/man/man8/glimra-upload-server.8.gz
glimra-upload-server /usr/share/bash-completion/completions/glimra-upload-server
glimra-upload-server /usr/share/zsh/vendor-completions/_glimra-upload-server
FILES
grep -qxE 'GlimraUploadAPIKey *= *' "$WORK/contents/glimra_${VERSION}_$ARCH/usr/share/glimra/Glimra.info" &&
    pass "the package carries no API key" || fail "the package's Glimra.info names an API key"
dpkg-deb -I "${DEBS[1]}" conffiles | grep -qx /etc/glimra-upload-server/server.conf &&
    pass "server.conf is a configuration file of the package" || fail "server.conf is not a conffile"

step "apt-get install"
INSTALLED=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
    "${DEBS[@]}" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log" >&2; fail "apt-get install"; exit 1; }
for package in "${PACKAGES[@]}"; do dpkg -L "$package"; done | sort -u >"$WORK/package-files"
pass "installed $(wc -l <"$WORK/package-files") paths"

step "the installed programs"
/usr/bin/glimra --help | grep -q '^Usage: ' && pass "glimra --help" || fail "glimra --help"
[ "$(/usr/bin/glimra --version)" = "Glimra $VERSION" ] && pass "glimra --version is $VERSION" ||
    fail "glimra --version: $(/usr/bin/glimra --version)"
/usr/bin/glimra-upload-server --help | grep -q '^Usage: glimra-upload-server' && pass "glimra-upload-server --help" ||
    fail "glimra-upload-server --help"
for page in glimra glimra-upload-server; do
    warnings="$(man --warnings "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] && [ -n "$(man -w "$page")" ] && pass "man $page" || fail "man $page: $warnings"
done
appstreamcli validate --pedantic --no-net /usr/share/metainfo/com.glimra.app.metainfo.xml >/dev/null &&
    pass "installed metainfo validates" || fail "installed metainfo does not validate"
output="$(desktop-file-validate /usr/share/applications/com.glimra.app.desktop 2>&1)" && [ -z "$output" ] &&
    pass "desktop-file-validate" || fail "desktop-file-validate: $output"
grep -qxF 'Exec="/usr/bin/glimra"' /usr/share/applications/com.glimra.app.desktop ||
    fail "the desktop entry does not start /usr/bin/glimra"
UNIT=/lib/systemd/system/glimra-upload-server.service
output="$(systemd-analyze verify "$UNIT" 2>&1)" && [ -z "$output" ] && pass "systemd-analyze verify" ||
    fail "systemd-analyze verify: $output"

step "the server, as its unit starts it"
KEY1="$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d =)"
KEY2="$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d =)"
(umask 077 && echo "$KEY1" >/etc/glimra-upload-server/keys)
unit_lines() { sed -nE "s/^$1=//p" "$UNIT"; }
PORT=""
if [ -d /run/systemd/system ]; then
    systemctl daemon-reload
    systemctl start glimra-upload-server
    PORT=8080
else
    echo "(no systemd runs here: the unit's lines are run as systemd would run them)"
    # systemd's dynamic user: a free id of its range, a runtime and a state folder of its own.
    uid=61184
    while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
    rm -rf "$RUNTIME_DIR"
    install -d -m 0700 -o "$uid" -g "$uid" "$RUNTIME_DIR"
    install -d -m 0700 /var/lib/private
    install -d -m 0700 -o "$uid" -g "$uid" "$STATE_DIR"
    ln -sfn private/glimra-upload-server /var/lib/glimra-upload-server
    export RUNTIME_DIRECTORY="$RUNTIME_DIR" STATE_DIRECTORY=/var/lib/glimra-upload-server
    # A command line of the unit with ${RUNTIME_DIRECTORY} and $MAINPID replaced, as systemd does.
    expand() { local line="${1//\$\{RUNTIME_DIRECTORY\}/$RUNTIME_DIRECTORY}"; echo "${line//\$MAINPID/$SERVER_PID}"; }
    # The unit's open-file limit, else systemd's default soft limit of 1024.
    NOFILE="$(unit_lines LimitNOFILE)"; NOFILE="${NOFILE:-1024:}"
    run_unit_line() { # line: "+" runs it as root, else as the service's user
        local line privileged=0
        line="$(expand "$1")"
        [ "${line:0:1}" != + ] || { privileged=1; line="${line:1}"; }
        # shellcheck disable=SC2086
        if [ "$privileged" = 1 ]; then $line; else
            (umask 077 && exec setpriv --reuid="$uid" --regid="$uid" --clear-groups --no-new-privs $line); fi
    }
    mapfile -t start_pre < <(unit_lines ExecStartPre)
    for line in "${start_pre[@]}"; do run_unit_line "$line"; done
    [ "$(stat -c '%u %a' "$RUNTIME_DIR/keys")" = "$uid 400" ] && pass "copy-keys gave the service's user its copy" ||
        fail "the keys copy: $(stat -c '%u %a' "$RUNTIME_DIR/keys")"
    # The configured port may be taken on this machine: the command line picks a free one.
    start="$(expand "$(unit_lines ExecStart)") --listen 127.0.0.1:0"
    # systemd lets the service reach its state folder through the closed /var/lib/private by
    # mounting, in the service's own mount namespace, a tmpfs with only that folder over it.
    mkdir "$WORK/state"
    # shellcheck disable=SC2016,SC2086
    unshare --mount --propagation private -- /bin/sh -c '
        set -e
        mount --bind "$1" "$2"
        mount -t tmpfs -o mode=0755 tmpfs /var/lib/private
        mkdir "$1"
        mount --bind "$2" "$1"
        shift 2
        umask 077
        exec "$@"' unit-namespace "$STATE_DIR" "$WORK/state" \
        prlimit --nofile="$NOFILE" setpriv --reuid="$uid" --regid="$uid" --clear-groups --no-new-privs $start \
        >"$WORK/access.log" 2>"$WORK/server.log" &
    SERVER_PID=$!
    for _ in $(seq 100); do
        PORT="$(sed -nE 's|.*listening on http://127\.0\.0\.1:([0-9]+).*|\1|p' "$WORK/server.log")"
        [ -z "$PORT" ] && kill -0 "$SERVER_PID" 2>/dev/null || break
        sleep 0.1
    done
fi
[ -n "$PORT" ] || { cat "$WORK/server.log" >&2; fail "the server did not start"; exit 1; }
if grep -q "open files allowed" "$WORK/server.log" 2>/dev/null; then fail "$(cat "$WORK/server.log")"; fi
# setpriv replaced itself with the server: the service's main process, as the service's user.
[ -z "$SERVER_PID" ] || [ "$(stat -c %u "/proc/$SERVER_PID")" = "$uid" ] || fail "the server does not run as the service's user"
pass "the server listens on 127.0.0.1:$PORT"

/usr/bin/convert -size 64x48 xc:'#3366cc' "$WORK/upload.png"
upload() { # key
    curl -sS -o "$WORK/answer.json" -w '%{http_code}' -H "Authorization: Bearer $1" \
        -F "file=@$WORK/upload.png;type=image/png" "http://127.0.0.1:$PORT/upload"
}
served_back() {
    local link
    link="$(sed -nE 's/.*"url" *: *"([^"]+)".*/\1/p' "$WORK/answer.json")"
    curl -sS -o "$WORK/served.png" "$link" && cmp -s "$WORK/upload.png" "$WORK/served.png"
}
[ "$(upload "$KEY1")" = 200 ] && served_back && pass "an upload with the key is served back at its link" ||
    fail "upload with the key: $(cat "$WORK/answer.json")"
[ "$(upload "$KEY2")" = 401 ] && pass "a key not yet in the file is refused" || fail "the second key was taken before reload"
if [ -z "$SERVER_PID" ]; then
    [ -n "$(find -L /var/lib/glimra-upload-server -name '*.png')" ] || fail "no capture in /var/lib/glimra-upload-server"
else
    [ "$(find "$STATE_DIR" -name '*.png' -uid "$uid" | wc -l)" = 1 ] && pass "the capture is in the state folder, the service user's" ||
        fail "the state folder holds: $(ls -lR "$STATE_DIR")"
fi

# A reload takes a changed keys file. The service's user could have put a link where its copy
# goes: the copy must replace the link, never write through it.
echo "$KEY2" >>/etc/glimra-upload-server/keys
if [ -d /run/systemd/system ]; then
    systemctl reload glimra-upload-server
else
    echo "not a key" >"$WORK/victim" && chmod 0644 "$WORK/victim"
    rm -f "$RUNTIME_DIR/keys" && ln -s "$WORK/victim" "$RUNTIME_DIR/keys"
    mapfile -t reload < <(unit_lines ExecReload)
    for line in "${reload[@]}"; do run_unit_line "$line"; done
    [ "$(cat "$WORK/victim")" = "not a key" ] && [ ! -L "$RUNTIME_DIR/keys" ] &&
        pass "the keys copy replaced a link in the runtime folder instead of writing through it" ||
        fail "copy-keys wrote through a link: $(cat "$WORK/victim")"
fi
for _ in $(seq 50); do [ "$(upload "$KEY2")" = 200 ] && break; sleep 0.1; done
[ "$(upload "$KEY2")" = 200 ] && pass "after a reload the new key uploads" || fail "the new key after reload: $(cat "$WORK/answer.json")"

step "the server's system calls, against the unit's filter"
# Where no systemd enforces the filter, strace shows what a session of the server asks of the
# kernel: an upload, a range and a HEAD request, a reload, the removal of an expired capture, a stop.
syscall_group() { # @group: its calls, nested groups expanded
    systemd-analyze syscall-filter "$1" | sed -nE 's/^ +([@a-z0-9_-]+)$/\1/p' |
        while read -r entry; do case "$entry" in @*) syscall_group "$entry" ;; *) echo "$entry" ;; esac; done
}
allowed=() denied=()
while read -r filter; do
    case "$filter" in "~"*) read -ra groups <<<"${filter#\~}"; denied+=("${groups[@]}") ;; *) read -ra groups <<<"$filter"; allowed+=("${groups[@]}") ;; esac
done < <(unit_lines SystemCallFilter)
for group in "${allowed[@]}"; do syscall_group "$group"; done | sort -u >"$WORK/allowed"
for group in "${denied[@]}"; do syscall_group "$group"; done | sort -u >"$WORK/denied"
comm -23 "$WORK/allowed" "$WORK/denied" >"$WORK/permitted"
mkdir "$WORK/trace-store"
echo "$KEY1" >"$WORK/trace-keys"
prlimit --nofile="${NOFILE:-1024:}" strace -f -qq -o "$WORK/trace" /usr/bin/glimra-upload-server --storage "$WORK/trace-store" --keys "$WORK/trace-keys" \
    --listen 127.0.0.1:0 --expiry 1s >/dev/null 2>"$WORK/trace.log" &
tracer=$!
trace_port=""
for _ in $(seq 100); do
    trace_port="$(sed -nE 's|.*listening on http://127\.0\.0\.1:([0-9]+).*|\1|p' "$WORK/trace.log")"
    [ -z "$trace_port" ] && kill -0 "$tracer" 2>/dev/null || break
    sleep 0.1
done
link="$(curl -sS -H "Authorization: Bearer $KEY1" -F "file=@$WORK/upload.png;type=image/png" \
    "http://127.0.0.1:$trace_port/upload" | sed -nE 's/.*"url" *: *"([^"]+)".*/\1/p')"
curl -sS -o /dev/null -r 0-9 "$link" && curl -sS -o /dev/null -I "$link"
traced="$(pgrep -P "$tracer" -x glimra-upload-s)"
kill -HUP "$traced"
for _ in $(seq 50); do grep -q "removed 1 expired" "$WORK/trace.log" && break; sleep 0.1; done
kill -TERM "$traced"
wait "$tracer" || true
sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$WORK/trace" | grep -vx execve | sort -u >"$WORK/used"
outside="$(comm -23 "$WORK/used" "$WORK/permitted" | tr '\n' ' ')"
grep -q "removed 1 expired" "$WORK/trace.log" && [ "$(wc -l <"$WORK/used")" -gt 20 ] && [ -z "$outside" ] &&
    pass "its $(wc -l <"$WORK/used") system calls are all within SystemCallFilter" ||
    fail "system calls outside the unit's filter: [$outside] (log: $(cat "$WORK/trace.log"))"

step "a capture with the installed program"
home="$WORK/home"
mkdir -p "$home/config/Glimra" "$home/data" "$home/Captures"
printf '[General]\ncom.glimra.onboarding.complete=true\ncom.glimra.capture.saveDirectory=%s\n' "$home/Captures" \
    >"$home/config/Glimra/Glimra.conf"
glimra_env=(env XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
    GLIMRA_UPLOAD_URL="http://127.0.0.1:$PORT" GLIMRA_UPLOAD_API_KEY="$KEY1")
"${glimra_env[@]}" /usr/bin/glimra --capture full 2>"$WORK/glimra.log" &
GLIMRA_PID=$!
for _ in $(seq 300); do grep -q "Workflow succeeded" "$WORK/glimra.log" && break; sleep 0.1; done
capture="$(find "$home/Captures" -name 'Glimra_*.png' | head -1)"
if grep -q "Workflow succeeded" "$WORK/glimra.log" && [ -n "$capture" ]; then
    size="$(/usr/bin/identify -format '%wx%h' "$capture")"
    [ "$size" = "$(xdpyinfo | sed -nE 's/ *dimensions: *([0-9]+x[0-9]+) pixels.*/\1/p')" ] &&
        pass "the installed program captured the screen: ${capture##*/}, $size" || fail "the capture is $size"
    # The clipboard empties with its owner: read while the program runs.
    clip="$(xclip -selection clipboard -o -t text/plain 2>/dev/null || true)"
    [ "$clip" = "$capture" ] && pass "its path is on the clipboard" || fail "the clipboard holds \"$clip\""
else
    fail "the installed program did not capture: $(cat "$WORK/glimra.log")"
fi
"${glimra_env[@]}" /usr/bin/glimra --quit 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$GLIMRA_PID" 2>/dev/null || break; sleep 0.1; done
status=0; wait "$GLIMRA_PID" || status=$?
[ "$status" = 0 ] && pass "glimra --quit ended it" || fail "glimra ended with status $status"
GLIMRA_PID=""

step "the server stops"
if [ -d /run/systemd/system ]; then
    systemctl stop glimra-upload-server
else
    kill -TERM "$SERVER_PID"
    status=0; wait "$SERVER_PID" || status=$?
    [ "$status" = 0 ] && pass "SIGTERM stops the server with status 0" || fail "the server ended with status $status"
    SERVER_PID=""
    rm -rf "$RUNTIME_DIR" # as systemd removes a unit's runtime folder when it stops
fi

step "apt-get purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 "${PACKAGES[@]}" >"$WORK/purge.log" 2>&1 ||
    { cat "$WORK/purge.log" >&2; fail "apt-get purge"; }
INSTALLED=0
left=()
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    # Folders the packages share with others (/usr/bin, /etc, the root) stay, as they should.
    if [ -d "$path" ] && { [ "$path" = /. ] || [ -L "$path" ] || dpkg -S "$path" >/dev/null 2>&1; }; then continue; fi
    left+=("$path")
done <"$WORK/package-files"
for path in /etc/glimra-upload-server /var/lib/glimra-upload-server "$STATE_DIR"; do
    if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done
[ ${#left[@]} -eq 0 ] && pass "purge left nothing of the packages" || fail "purge left: ${left[*]}"

[ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }

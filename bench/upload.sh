#!/usr/bin/env bash
# Uploads the same 20 MiB file ten times each with Glimra's SFTP uploader against OpenSSH's sftp,
# and with Glimra's HTTP uploader against curl -F, all to servers on 127.0.0.1 started here.
# Prints median wall times and the ratios. Usage: bench/upload.sh [runs]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS="${1:-10}"
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages curl sshpass openssh-client openssh-server bc

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=ON -DGLIMRA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target upload-driver http-recorder >/dev/null

source "$ROOT/tests/support/start-sshd.sh"
"$BUILD/tests/http-recorder" 0 > "$WORK/http.port" &
session_track $!
for _ in $(seq 100); do [ -s "$WORK/http.port" ] && break; sleep 0.05; done
HTTP_PORT="$(cat "$WORK/http.port")"

FILE="$WORK/capture 20MiB.png"
head -c $((20 * 1024 * 1024)) /dev/urandom > "$FILE"
REMOTE="$GLIMRA_TEST_SSH_HOME/bench"
mkdir -p "$REMOTE" && chmod 777 "$REMOTE"
export GLIMRA_BENCH_PASSWORD="$GLIMRA_TEST_SSH_PASSWORD" SSHPASS="$GLIMRA_TEST_SSH_PASSWORD"
export GLIMRA_BENCH_KNOWN_HOSTS="$WORK/known_hosts"
printf 'put "%s" %s/openssh.png\n' "$FILE" "$REMOTE" > "$WORK/batch"

now() { date +%s.%N; }
time_runs() { # name, command...
    local name="$1"; shift
    : > "$WORK/$name.times"
    "$@" >/dev/null 2>&1 || { echo "$name failed: $*" >&2; "$@" >&2 || true; exit 1; }  # warm-up
    for _ in $(seq "$RUNS"); do
        local start end
        start=$(now); "$@" >/dev/null 2>&1; end=$(now)
        echo "$end - $start" | bc -l >> "$WORK/$name.times"
    done
}

time_runs glimra-sftp "$BUILD/bench/upload-driver" sftp 127.0.0.1 "$GLIMRA_TEST_SSH_PORT" "$GLIMRA_TEST_SSH_USER" "$REMOTE" "$FILE"
time_runs openssh-sftp sshpass -e sftp -q -o BatchMode=no -b "$WORK/batch" -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -P "$GLIMRA_TEST_SSH_PORT" "$GLIMRA_TEST_SSH_USER@127.0.0.1"
time_runs glimra-http "$BUILD/bench/upload-driver" http "http://127.0.0.1:$HTTP_PORT/upload" "$FILE"
time_runs curl curl -s -o /dev/null -F "file=@$FILE" "http://127.0.0.1:$HTTP_PORT/upload"

cmp -s "$FILE" "$REMOTE/$(basename "$FILE")" || { echo "SFTP copy differs" >&2; exit 1; }
printf '%-14s %12s\n' "uploader" "median (s)"
for n in glimra-sftp openssh-sftp glimra-http curl; do printf '%-14s %12.3f\n' "$n" "$(median "$WORK/$n.times")"; done
printf 'SFTP ratio glimra/openssh: %.2f (target <= 0.60)\n' "$(echo "$(median "$WORK/glimra-sftp.times") / $(median "$WORK/openssh-sftp.times")" | bc -l)"
printf 'HTTP ratio glimra/curl:    %.2f (target <= 1.10)\n' "$(echo "$(median "$WORK/glimra-http.times") / $(median "$WORK/curl.times")" | bc -l)"
rm -rf "$REMOTE"

#!/usr/bin/env bash
# Upload benchmarks, all to servers on 127.0.0.1 started here:
#  - the same 20 MiB file uploaded with Glimra's SFTP uploader against OpenSSH's sftp, and with
#    Glimra's HTTP uploader against curl -F (median wall times and ratios);
#  - a long link: a 1.2 MB capture over SFTP through a relay that delays every chunk by 0, 25 and
#    50 ms each way, Glimra against OpenSSH's sftp in interleaved runs (median times, ratios, and
#    the round trips each spends, from the growth of its time with the delay);
#  - S3: a 1.2 MB capture put into a bucket of Swift's S3 layer (started here as the tests start
#    it) by Glimra's S3 uploader and by curl --aws-sigv4, at 0 and 50 ms round trip, interleaved
#    runs; skipped with a line saying so when Swift is not installed.
# Usage: bench/upload.sh [runs] [link-runs] [parts, default "loopback link s3"]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS="${1:-10}"
LINK_RUNS="${2:-7}"
PARTS=" ${3:-loopback link s3} "
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages curl sshpass openssh-client openssh-server bc

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=ON -DGLIMRA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target upload-driver http-recorder tcp-relay >/dev/null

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

now() { date +%s.%N; }
time_once() { # file-of-times, command...
    local out="$1"; shift
    local start end
    start=$(now); "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@" >&2 || true; exit 1; }; end=$(now)
    echo "$end - $start" | bc -l >> "$out"
}
time_runs() { # name, command...
    local name="$1"; shift
    : > "$WORK/$name.times"
    "$@" >/dev/null 2>&1 || { echo "$name failed: $*" >&2; "$@" >&2 || true; exit 1; }  # warm-up
    for _ in $(seq "$RUNS"); do time_once "$WORK/$name.times" "$@"; done
}
openssh_put() { # port, local file, remote folder
    printf 'put "%s" %s/\n' "$2" "$3" > "$WORK/batch"
    sshpass -e sftp -q -o BatchMode=no -b "$WORK/batch" -o StrictHostKeyChecking=no \
        -o UserKnownHostsFile=/dev/null -P "$1" "$GLIMRA_TEST_SSH_USER@127.0.0.1"
}
glimra_put() { # port, local file, remote folder
    "$BUILD/bench/upload-driver" sftp 127.0.0.1 "$1" "$GLIMRA_TEST_SSH_USER" "$3" "$2"
}

if [[ "$PARTS" == *" loopback "* ]]; then
echo "== 20 MiB on loopback"
mkdir -p "$REMOTE/openssh" && chmod 777 "$REMOTE/openssh"
time_runs glimra-sftp glimra_put "$GLIMRA_TEST_SSH_PORT" "$FILE" "$REMOTE"
time_runs openssh-sftp openssh_put "$GLIMRA_TEST_SSH_PORT" "$FILE" "$REMOTE/openssh"
time_runs glimra-http "$BUILD/bench/upload-driver" http "http://127.0.0.1:$HTTP_PORT/upload" "$FILE"
time_runs curl curl -s -o /dev/null -F "file=@$FILE" "http://127.0.0.1:$HTTP_PORT/upload"

cmp -s "$FILE" "$REMOTE/$(basename "$FILE")" || { echo "SFTP copy differs" >&2; exit 1; }
printf '%-14s %12s\n' "uploader" "median (s)"
for n in glimra-sftp openssh-sftp glimra-http curl; do printf '%-14s %12.3f\n' "$n" "$(median "$WORK/$n.times")"; done
printf 'SFTP ratio glimra/openssh: %.2f (target <= 0.60)\n' "$(echo "$(median "$WORK/glimra-sftp.times") / $(median "$WORK/openssh-sftp.times")" | bc -l)"
printf 'HTTP ratio glimra/curl:    %.2f (target <= 1.10)\n' "$(echo "$(median "$WORK/glimra-http.times") / $(median "$WORK/curl.times")" | bc -l)"
fi

SMALL="$WORK/capture 1.2MB.png"
head -c 1200000 /dev/urandom > "$SMALL"
if [[ "$PARTS" == *" link "* ]]; then
echo "== 1.2 MB over a long link (one-way delay per chunk, $LINK_RUNS interleaved runs each)"
for delay in 0 25 50; do
    "$BUILD/tests/tcp-relay" "$GLIMRA_TEST_SSH_PORT" "$delay" > "$WORK/relay.port" &
    session_track $!
    for _ in $(seq 100); do [ -s "$WORK/relay.port" ] && break; sleep 0.05; done
    port="$(cat "$WORK/relay.port")"; : > "$WORK/relay.port"
    : > "$WORK/glimra-$delay.times"; : > "$WORK/openssh-$delay.times"
    glimra_put "$port" "$SMALL" "$REMOTE" >/dev/null 2>&1  # warm-up, and the host key recorded
    for _ in $(seq "$LINK_RUNS"); do
        time_once "$WORK/glimra-$delay.times" glimra_put "$port" "$SMALL" "$REMOTE"
        time_once "$WORK/openssh-$delay.times" openssh_put "$port" "$SMALL" "$REMOTE/openssh"
    done
    cmp -s "$SMALL" "$REMOTE/openssh/$(basename "$SMALL")" && cmp -s "$SMALL" "$REMOTE/$(basename "$SMALL")" \
        || { echo "SFTP copy differs" >&2; exit 1; }
done
printf '%-10s %12s %12s %8s\n' "one-way" "glimra (s)" "openssh (s)" "ratio"
for delay in 0 25 50; do
    g="$(median "$WORK/glimra-$delay.times")"; o="$(median "$WORK/openssh-$delay.times")"
    printf '%-10s %12.3f %12.3f %8.2f\n' "${delay} ms" "$g" "$o" "$(echo "$g / $o" | bc -l)"
done
echo "ratio target: <= 0.70 at every delay"
# Each round trip adds twice the one-way delay; the bytes themselves cost the same at every delay.
for name in glimra openssh; do
    printf 'round trips of one %s upload: %.1f\n' "$name" \
        "$(echo "($(median "$WORK/$name-50.times") - $(median "$WORK/$name-0.times")) / 0.100" | bc -l)"
done
echo "round-trip target for glimra: <= 14"
fi
rm -rf "$REMOTE"

if [[ "$PARTS" == *" s3 "* ]]; then
echo "== S3: 1.2 MB into a bucket ($LINK_RUNS interleaved runs each)"
# shellcheck source=tests/support/start-swift.sh
if ! source "$ROOT/tests/support/start-swift.sh"; then
    echo "S3 skipped: Swift with its S3 layer is not installed or did not start (scripts/packages-s3-tests.txt)"
else
    S3_PORT="${GLIMRA_TEST_S3_ENDPOINT##*:}"
    token="$(curl -sf -D - -o /dev/null -H "X-Auth-User: $GLIMRA_TEST_S3_ACCESS_KEY" \
        -H "X-Auth-Key: $GLIMRA_TEST_S3_SECRET_KEY" "$GLIMRA_TEST_S3_ENDPOINT/auth/v1.0" |
        tr -d '\r' | awk -F': ' 'tolower($1) == "x-auth-token" {print $2}')"
    curl -sf -o /dev/null -X PUT -H "X-Auth-Token: $token" "$GLIMRA_TEST_S3_ENDPOINT/v1/AUTH_test/bench"
    export GLIMRA_BENCH_S3_ACCESS_KEY="$GLIMRA_TEST_S3_ACCESS_KEY" GLIMRA_BENCH_S3_SECRET_KEY="$GLIMRA_TEST_S3_SECRET_KEY"
    glimra_s3() { # endpoint
        "$BUILD/bench/upload-driver" s3 "$1" "$GLIMRA_TEST_S3_REGION" bench "$SMALL"
    }
    # curl takes the access key from the URL: tempauth's has a colon, which --user would split at.
    # Swift's S3 layer wants x-amz-content-sha256 on every request; curl then leaves the body unhashed.
    curl_s3() { # endpoint
        curl -sf -o /dev/null --aws-sigv4 "aws:amz:$GLIMRA_TEST_S3_REGION:s3" \
            -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" -T "$SMALL" \
            "http://${GLIMRA_TEST_S3_ACCESS_KEY/:/%3A}:$GLIMRA_TEST_S3_SECRET_KEY@${1#http://}/bench/curl.png"
    }
    for delay in 0 25; do
        "$BUILD/tests/tcp-relay" "$S3_PORT" "$delay" > "$WORK/relay.port" &
        session_track $!
        for _ in $(seq 100); do [ -s "$WORK/relay.port" ] && break; sleep 0.05; done
        endpoint="http://127.0.0.1:$(cat "$WORK/relay.port")"; : > "$WORK/relay.port"
        : > "$WORK/glimra-s3-$delay.times"; : > "$WORK/curl-s3-$delay.times"
        link="$(glimra_s3 "$endpoint")"  # warm-up, and the link read back below
        curl_s3 "$endpoint"
        for _ in $(seq "$LINK_RUNS"); do
            time_once "$WORK/glimra-s3-$delay.times" glimra_s3 "$endpoint"
            time_once "$WORK/curl-s3-$delay.times" curl_s3 "$endpoint"
        done
        curl -sf "$link" | cmp -s - "$SMALL" || { echo "the S3 object differs from the file" >&2; exit 1; }
    done
    printf '%-11s %12s %12s %8s\n' "round trip" "glimra (s)" "curl (s)" "ratio"
    for delay in 0 25; do
        g="$(median "$WORK/glimra-s3-$delay.times")"; c="$(median "$WORK/curl-s3-$delay.times")"
        printf '%-11s %12.3f %12.3f %8.2f\n' "$((delay * 2)) ms" "$g" "$c" "$(echo "$g / $c" | bc -l)"
    done
    echo "ratio target: <= 1.00 at every round trip"
fi
fi

#!/usr/bin/env bash
# 32 clients at once upload a 1.2 MB PNG again and again, everything on 127.0.0.1 in this run;
# curl drives every server the same way (--parallel, 32 transfers at a time, the multipart POST
# Glimra sends to glimra-upload-server, a plain PUT of the same file to the peers). Three rounds
# each, alternating; prints the median uploads per second and the median 99th-percentile latency.
#   bench/upload-server.sh [uploads]       the storage folder, against nginx (WebDAV PUT); then
#                                          the same under attack (bench/hostile-driver.cpp: 1000
#                                          slowloris connections, 32 slow readers of a capture
#                                          with 50 ranges, 4 header flooders), each server with
#                                          its own defaults
#   bench/upload-server.sh s3 [uploads]    an S3 bucket of OpenStack Swift, with one and with two
#                                          server instances, against PUTs straight into Swift
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MODE=local
if [ "${1:-}" = s3 ]; then MODE=s3; shift; fi
UPLOADS="${1:-$([ "$MODE" = s3 ] && echo 320 || echo 640)}"
CLIENTS=32
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages curl imagemagick bc
if [ "$MODE" = s3 ]; then
    ensure_packages $(cat "$ROOT/scripts/packages-s3-tests.txt")
else
    ensure_packages nginx
fi

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target glimra-upload-server >/dev/null

free_port() {
    local port=$((20000 + RANDOM % 20000))
    while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
    echo "$port"
}

# The capture: 700x700 pixels of noise, about 1.2 MB as PNG.
PNG="$WORK/capture.png"
/usr/bin/convert -size 700x700 xc:gray +noise Random -depth 8 "PNG24:$PNG"
BOUNDARY="Boundary-3F2A5C8E-1B7D-4E9A-8C6F-0D2E4B6A8C1E"
{
    printf -- '--%s\r\nContent-Disposition: form-data; name="file"; filename="capture.png"\r\n' "$BOUNDARY"
    printf 'Content-Type: application/octet-stream\r\n\r\n'
    cat "$PNG"
    printf '\r\n--%s--\r\n' "$BOUNDARY"
} > "$WORK/form"
KEY="$(head -c 24 /dev/urandom | base64 | tr '+/' '-_')"
echo "$KEY" > "$WORK/keys"

# An instance without a rate limit for the one key; its port goes into the variable named first.
start_glimra() { # variable, name, storage options...
    local -n port="$1"
    local name="$2"; shift 2
    port="$(free_port)"
    "$BUILD/tools/upload-server/glimra-upload-server" --listen "127.0.0.1:$port" --keys "$WORK/keys" \
        --rate-limit 0 --threads "$CLIENTS" "$@" >"$WORK/$name-access.log" 2>"$WORK/$name.log" &
    session_track $!
    for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$port/healthz" && return; sleep 0.05; done
    echo "$name did not start:" >&2; cat "$WORK/$name.log" >&2; exit 1
}

now() { date +%s.%N; }
# Failed uploads are an error, except under attack, where they are counted (and cost their time).
TOLERATE_FAILURES=0
# One round of transfers, 32 at a time; appends uploads per second and the p99 in ms.
round() { # name, curl arguments, then "-o /dev/null URL-PATTERN" for each pattern
    local name="$1"; shift
    local start end ok all
    start=$(now)
    curl -s --no-progress-meter -Z --parallel-max "$CLIENTS" -w '%{http_code} %{time_total}\n' "$@" > "$WORK/$name.times" || true
    end=$(now)
    ok="$(grep -c -E '^20[01] ' "$WORK/$name.times" || true)"
    all="$(wc -l < "$WORK/$name.times")"
    if [ "$ok" -ne "$all" ]; then
        echo "$name: $((all - ok)) of $all uploads failed:" >&2; cut -d' ' -f1 "$WORK/$name.times" | sort | uniq -c >&2
        [ "$TOLERATE_FAILURES" = 1 ] || exit 1
    fi
    echo $((all - ok)) >> "$WORK/$name.failed"
    echo "$ok / ($end - $start)" | bc -l >> "$WORK/$name.rate"
    sort -g -k2 "$WORK/$name.times" | awk '{t[NR] = $2} END {i = int(NR * 0.99 + 0.999); print t[i] * 1000}' >> "$WORK/$name.p99"
}
# Uploads to glimra-upload-server: the instances share the uploads evenly.
glimra_round() { # name, uploads, ports...
    local name="$1" count="$2"; shift 2
    local urls=() port
    for port in "$@"; do urls+=(-o /dev/null "http://127.0.0.1:$port/upload?[1-$((count / $#))]"); done
    round "$name" --data-binary "@$WORK/form" -H "Content-Type: multipart/form-data; boundary=$BOUNDARY" \
        -H "Authorization: Bearer $KEY" "${urls[@]}"
}
report() { # peer name, servers...
    local peer="$1"; shift
    printf '%d clients, %d uploads of %d bytes per round, median of 3 rounds; load %s\n' "$CLIENTS" "$UPLOADS" \
        "$(stat -c %s "$PNG")" "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf '%-26s %12s %10s %8s %18s\n' server "uploads/s" "p99 (ms)" failed "ratio to $peer"
    local n
    for n in "$@" "$peer"; do
        printf '%-26s %12.1f %10.0f %8d %8.2f %8.2f\n' "$n" "$(median "$WORK/$n.rate")" "$(median "$WORK/$n.p99")" \
            "$(awk '{s += $1} END {print s + 0}' "$WORK/$n.failed")" \
            "$(echo "$(median "$WORK/$n.rate") / $(median "$WORK/$peer.rate")" | bc -l)" \
            "$(echo "$(median "$WORK/$n.p99") / $(median "$WORK/$peer.p99")" | bc -l)"
    done
    echo "(ratios: uploads/s, then p99; failed: uploads that got no 2xx, in all rounds)"
}

if [ "$MODE" = local ]; then
    start_glimra GLIMRA_PORT glimra --storage "$WORK/storage"

    # nginx with WebDAV PUT, as this user, all its files in the work folder.
    NGINX_PORT="$(free_port)"
    mkdir -p "$WORK/dav" "$WORK/nginx-temp"
    cat > "$WORK/nginx.conf" <<CONF
worker_processes auto;
user $(id -un) $(id -gn);
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log $WORK/nginx-access.log;
    client_body_temp_path $WORK/nginx-temp;
    client_max_body_size 20m;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $WORK/dav;
        location / { dav_methods PUT; }
    }
}
CONF
    nginx -c "$WORK/nginx.conf" -g 'daemon off;' &
    session_track $!
    for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/" && break; sleep 0.05; done

    # What the slow readers of the attack fetch: the capture, at a link and in nginx's folder.
    READ_LINK="$(curl -s -H "Authorization: Bearer $KEY" -F "file=@$PNG" "http://127.0.0.1:$GLIMRA_PORT/upload" |
        sed -n 's|.*"url":"http://[^/]*\(/f/[^"]*\)".*|\1|p')"
    [ -n "$READ_LINK" ] || { echo "no link to read" >&2; exit 1; }
    READ_NAME="$(basename "$READ_LINK")"
    cp "$PNG" "$WORK/dav/read.capture"

    g++ -O2 -std=c++20 -pthread -I"$ROOT/tests/tools/upload-server" "$ROOT/tests/tools/upload-server/HostileClients.cpp" \
        "$ROOT/bench/hostile-driver.cpp" -o "$BUILD/hostile-driver"
    ATTACK_PID=""
    attack() { # name, port, path
        "$BUILD/hostile-driver" "$2" "$3" 3600 >> "$WORK/attack-$1.log" &
        ATTACK_PID=$!
        session_track "$ATTACK_PID"
        sleep 3
    }
    end_attack() { kill -TERM "$ATTACK_PID"; wait "$ATTACK_PID" || true; }

    local_round() { # uploads, suffix of the names (none or " under attack")
        set -- "$1" "${2:-}"
        [ -z "$2" ] || attack glimra "$GLIMRA_PORT" "$READ_LINK"
        glimra_round "glimra$2" "$1" "$GLIMRA_PORT"
        [ -z "$2" ] || end_attack
        [ "$(find "$WORK/storage" -name '*.png' ! -name "$READ_NAME" | wc -l)" -eq "$(($1 - $(tail -n 1 "$WORK/glimra$2.failed")))" ] ||
            { echo "uploads missing" >&2; exit 1; }
        find "$WORK/storage" -name '*.png' ! -name "$READ_NAME" -delete
        [ -z "$2" ] || attack nginx "$NGINX_PORT" /read.capture
        round "nginx$2" -T "$PNG" -o /dev/null "http://127.0.0.1:$NGINX_PORT/capture-[1-$1].png"
        [ -z "$2" ] || end_attack
        [ -n "$2" ] || cmp -s "$PNG" "$WORK/dav/capture-1.png" || { echo "nginx stored other bytes" >&2; exit 1; }
        find "$WORK/dav" -name '*.png' -delete
    }
    local_round "$CLIENTS"   # warm-up
    rm -f "$WORK"/*.rate "$WORK"/*.p99 "$WORK"/*.failed
    for _ in 1 2 3; do local_round "$UPLOADS"; done
    TOLERATE_FAILURES=1
    for _ in 1 2 3; do local_round "$UPLOADS" " under attack"; done
    report nginx glimra
    echo
    report "nginx under attack" "glimra under attack"
    echo
    echo "what the attackers were answered (last round):"
    tail -n 1 "$WORK/attack-glimra.log" | sed 's/^/  glimra: /'
    tail -n 1 "$WORK/attack-nginx.log" | sed 's/^/  nginx:  /'
    printf 'targets: uploads/s >= 0.86 of nginx, p99 <= 0.78 of nginx, in both tables\n'
    exit 0
fi

# S3: Swift with its S3 layer, one bucket, two instances on it.
# shellcheck source=tests/support/start-swift.sh
source "$ROOT/tests/support/start-swift.sh" || { echo "Swift did not start" >&2; exit 1; }
TOKEN="$(curl -s -D - -o /dev/null -H "X-Auth-User: $GLIMRA_TEST_S3_ACCESS_KEY" -H "X-Auth-Key: $GLIMRA_TEST_S3_SECRET_KEY" \
    "$GLIMRA_TEST_S3_ENDPOINT/auth/v1.0" | tr -d '\r' | awk -F': ' 'tolower($1) == "x-auth-token" {print $2}')"
CONTAINER="$GLIMRA_TEST_S3_ENDPOINT/v1/AUTH_test/glimra-bench"
curl -sf -o /dev/null -X PUT -H "X-Auth-Token: $TOKEN" "$CONTAINER"
echo "$GLIMRA_TEST_S3_SECRET_KEY" > "$WORK/secret"
S3=(--s3-endpoint "$GLIMRA_TEST_S3_ENDPOINT" --s3-bucket glimra-bench --s3-region "$GLIMRA_TEST_S3_REGION"
    --s3-access-key "$GLIMRA_TEST_S3_ACCESS_KEY" --s3-secret-key-file "$WORK/secret")
start_glimra FIRST first "${S3[@]}" --spool "$WORK/spool-first"
start_glimra SECOND second "${S3[@]}" --spool "$WORK/spool-second"

# Empties the bucket between rounds, so that every round writes into the same store.
empty_bucket() { # expected objects
    curl -s -H "X-Auth-Token: $TOKEN" "$CONTAINER" > "$WORK/objects"
    [ "$(wc -l < "$WORK/objects")" -eq "$1" ] || { echo "expected $1 objects, found $(wc -l < "$WORK/objects")" >&2; exit 1; }
    sed "s|^|url = \"$CONTAINER/|; s|\$|\"|" "$WORK/objects" > "$WORK/delete.curl"
    curl -s --no-progress-meter -Z --parallel-max "$CLIENTS" -o /dev/null -X DELETE -H "X-Auth-Token: $TOKEN" -K "$WORK/delete.curl"
}
s3_round() {
    glimra_round "one instance" "$1" "$FIRST"; empty_bucket "$1"
    glimra_round "two instances" "$1" "$FIRST" "$SECOND"; empty_bucket "$1"
    round "Swift PUT" -T "$PNG" -H "X-Auth-Token: $TOKEN" -o /dev/null "$CONTAINER/direct-[1-$1].png"; empty_bucket "$1"
}
s3_round "$CLIENTS"   # warm-up
rm -f "$WORK"/*.rate "$WORK"/*.p99
for _ in 1 2 3; do s3_round "$UPLOADS"; done
report "Swift PUT" "one instance" "two instances"

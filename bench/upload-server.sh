#!/usr/bin/env bash
# 32 clients at once upload a 1.2 MB PNG again and again: to glimra-upload-server (the multipart
# POST Glimra sends) and to nginx (a WebDAV PUT of the same file under a new name each time), both
# on 127.0.0.1 in this run. curl drives both the same way (--parallel, 32 transfers at a time).
# Three rounds each, alternating; prints the median uploads per second and the median
# 99th-percentile latency, and the ratios. Usage: bench/upload-server.sh [uploads per round]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
UPLOADS="${1:-640}"
CLIENTS=32
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"
ensure_packages nginx curl imagemagick bc

BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target glimra-upload-server >/dev/null

free_port() {
    local port=$((20000 + RANDOM % 20000))
    while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
    echo "$port"
}

# The capture: 640x640 pixels of noise, about 1.2 MB as PNG.
PNG="$WORK/capture.png"
/usr/bin/convert -size 700x700 xc:gray +noise Random -depth 8 "PNG24:$PNG"
BOUNDARY="Boundary-3F2A5C8E-1B7D-4E9A-8C6F-0D2E4B6A8C1E"
{
    printf -- '--%s\r\nContent-Disposition: form-data; name="file"; filename="capture.png"\r\n' "$BOUNDARY"
    printf 'Content-Type: application/octet-stream\r\n\r\n'
    cat "$PNG"
    printf '\r\n--%s--\r\n' "$BOUNDARY"
} > "$WORK/form"

# glimra-upload-server, without a rate limit for the one key.
KEY="$(head -c 24 /dev/urandom | base64 | tr '+/' '-_')"
echo "$KEY" > "$WORK/keys"
GLIMRA_PORT="$(free_port)"
"$BUILD/tools/upload-server/glimra-upload-server" --listen "127.0.0.1:$GLIMRA_PORT" --storage "$WORK/storage" \
    --keys "$WORK/keys" --rate-limit 0 --threads "$CLIENTS" >"$WORK/glimra-access.log" 2>"$WORK/glimra.log" &
session_track $!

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

for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$GLIMRA_PORT/healthz" && curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/" && break
    sleep 0.05
done

now() { date +%s.%N; }
# One round: UPLOADS transfers, 32 at a time; appends uploads per second and the p99 in ms.
round() { # name, curl arguments and URL pattern...
    local name="$1"; shift
    local start end
    start=$(now)
    curl -s -Z --parallel-max "$CLIENTS" -o /dev/null -w '%{http_code} %{time_total}\n' "$@" > "$WORK/$name.times"
    end=$(now)
    if [ "$(grep -c -E '^20[01] ' "$WORK/$name.times")" -ne "$(wc -l < "$WORK/$name.times")" ]; then
        echo "$name: some uploads failed:" >&2; sort "$WORK/$name.times" | cut -d' ' -f1 | uniq -c >&2; exit 1
    fi
    echo "$(wc -l < "$WORK/$name.times") / ($end - $start)" | bc -l >> "$WORK/$name.rate"
    sort -g -k2 "$WORK/$name.times" | awk '{t[NR] = $2} END {i = int(NR * 0.99 + 0.999); print t[i] * 1000}' >> "$WORK/$name.p99"
}
glimra_round() {
    round glimra --data-binary "@$WORK/form" -H "Content-Type: multipart/form-data; boundary=$BOUNDARY" \
        -H "Authorization: Bearer $KEY" "http://127.0.0.1:$GLIMRA_PORT/upload?[1-$1]"
    [ "$(find "$WORK/storage" -name '*.png' | wc -l)" -eq "$1" ] || { echo "uploads missing" >&2; exit 1; }
    find "$WORK/storage" -name '*.png' -delete
}
nginx_round() {
    round nginx -T "$PNG" "http://127.0.0.1:$NGINX_PORT/capture-[1-$1].png"
    cmp -s "$PNG" "$WORK/dav/capture-1.png" || { echo "nginx stored other bytes" >&2; exit 1; }
    find "$WORK/dav" -name '*.png' -delete
}

glimra_round "$CLIENTS"; nginx_round "$CLIENTS"   # warm-up
rm -f "$WORK"/*.rate "$WORK"/*.p99
for _ in 1 2 3; do glimra_round "$UPLOADS"; nginx_round "$UPLOADS"; done

printf '%d clients, %d uploads of %d bytes per round, median of 3 rounds\n' "$CLIENTS" "$UPLOADS" "$(stat -c %s "$PNG")"
printf '%-22s %12s %10s\n' server "uploads/s" "p99 (ms)"
for n in glimra nginx; do printf '%-22s %12.1f %10.0f\n' "$n" "$(median "$WORK/$n.rate")" "$(median "$WORK/$n.p99")"; done
printf 'throughput glimra/nginx: %.2f (target >= 0.80)\n' \
    "$(echo "$(median "$WORK/glimra.rate") / $(median "$WORK/nginx.rate")" | bc -l)"
printf 'p99 glimra/nginx:        %.2f (target <= 2.00)\n' \
    "$(echo "$(median "$WORK/glimra.p99") / $(median "$WORK/nginx.p99")" | bc -l)"

#!/usr/bin/env bash
# Sourced after session_begin (scripts/lib/session.sh): OpenStack Swift with its S3 layer (s3api,
# which checks every SigV4 signature) on 127.0.0.1, one node, all its files in the work folder,
# and memcached beside it (the proxy needs one). Exports GLIMRA_TEST_S3_* for the S3 API (path
# style, and virtual-hosted under "localhost"; Swift's own API with tempauth at the same address),
# and for tests that stop the store and start it again the proxy's pid and configuration
# (swift-proxy-server CONF). Container quotas are on, for tests that need the store to refuse. Returns non-zero when Swift is not installed or does not come up;
# what it started stops with the session either way.

SWIFT_DIR="$WORK/swift"
command -v swift-proxy-server >/dev/null && command -v memcached >/dev/null || return 1
mkdir -p "$SWIFT_DIR/devices/d1"

_swift_port() {
    local port=$((30000 + RANDOM % 20000))
    while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
    echo "$port"
}
SWIFT_MEMCACHED_PORT="$(_swift_port)"
SWIFT_PROXY_PORT="$(_swift_port)"

cat > "$SWIFT_DIR/swift.conf" <<CONF
[swift-hash]
swift_hash_path_suffix = glimra-test-$RANDOM$RANDOM
[storage-policy:0]
name = Policy-0
default = yes
CONF

declare -A SWIFT_PORTS
for _server in account container object; do
    SWIFT_PORTS[$_server]="$(_swift_port)"
    cat > "$SWIFT_DIR/$_server-server.conf" <<CONF
[DEFAULT]
bind_ip = 127.0.0.1
bind_port = ${SWIFT_PORTS[$_server]}
workers = 0
devices = $SWIFT_DIR/devices
mount_check = false
swift_dir = $SWIFT_DIR
log_name = $_server
log_address = /dev/null
[pipeline:main]
pipeline = $_server-server
[app:$_server-server]
use = egg:swift#$_server
CONF
done
# One ring per server, one device each; built in one interpreter (swift-ring-builder would start
# nine).
/usr/bin/python3 - "$SWIFT_DIR" "${SWIFT_PORTS[account]}" "${SWIFT_PORTS[container]}" "${SWIFT_PORTS[object]}" <<'PY'
import sys
from swift.common.ring import RingBuilder
folder, ports = sys.argv[1], sys.argv[2:]
for name, port in zip(("account", "container", "object"), ports):
    builder = RingBuilder(8, 1, 1)
    builder.add_dev({"id": 0, "region": 1, "zone": 1, "ip": "127.0.0.1", "port": int(port), "device": "d1", "weight": 1})
    builder.rebalance()
    builder.get_ring().save(f"{folder}/{name}.ring.gz")
PY

cat > "$SWIFT_DIR/proxy-server.conf" <<CONF
[DEFAULT]
bind_ip = 127.0.0.1
bind_port = $SWIFT_PROXY_PORT
workers = 0
swift_dir = $SWIFT_DIR
log_name = proxy
log_address = /dev/null
[pipeline:main]
pipeline = catch_errors healthcheck cache s3api tempauth slo container-quotas proxy-server
[app:proxy-server]
use = egg:swift#proxy
account_autocreate = true
[filter:catch_errors]
use = egg:swift#catch_errors
[filter:healthcheck]
use = egg:swift#healthcheck
[filter:cache]
use = egg:swift#memcache
memcache_servers = 127.0.0.1:$SWIFT_MEMCACHED_PORT
[filter:slo]
use = egg:swift#slo
[filter:container-quotas]
use = egg:swift#container_quotas
[filter:s3api]
use = egg:swift#s3api
location = us-east-1
storage_domain = localhost
[filter:tempauth]
use = egg:swift#tempauth
user_test_tester = testing .admin
CONF

memcached -u "$(id -un)" -l 127.0.0.1 -p "$SWIFT_MEMCACHED_PORT" -U 0 -m 64 &
session_track $!
for _server in account container object; do
    "swift-$_server-server" "$SWIFT_DIR/$_server-server.conf" >"$SWIFT_DIR/$_server.log" 2>&1 &
    session_track $!
done
swift-proxy-server "$SWIFT_DIR/proxy-server.conf" >>"$SWIFT_DIR/proxy.log" 2>&1 &
GLIMRA_TEST_SWIFT_PID=$!
session_track "$GLIMRA_TEST_SWIFT_PID"

# Ready once a container can be made: proxy, account and container servers all answer.
_swift_ready() {
    local token
    token="$(curl -sf -D - -o /dev/null -H 'X-Auth-User: test:tester' -H 'X-Auth-Key: testing' \
        "http://127.0.0.1:$SWIFT_PROXY_PORT/auth/v1.0" 2>/dev/null | tr -d '\r' | awk -F': ' 'tolower($1) == "x-auth-token" {print $2}')"
    [ -n "$token" ] && curl -sf -o /dev/null -X PUT -H "X-Auth-Token: $token" \
        "http://127.0.0.1:$SWIFT_PROXY_PORT/v1/AUTH_test/ready" 2>/dev/null
}
for _ in $(seq 600); do _swift_ready && break; sleep 0.1; done
_swift_ready || { echo "Swift did not start:" >&2; tail -n 5 "$SWIFT_DIR"/*.log >&2; return 1; }
export GLIMRA_TEST_S3_ENDPOINT="http://127.0.0.1:$SWIFT_PROXY_PORT"
export GLIMRA_TEST_S3_REGION=us-east-1 GLIMRA_TEST_S3_ACCESS_KEY=test:tester GLIMRA_TEST_S3_SECRET_KEY=testing
export GLIMRA_TEST_SWIFT_PID GLIMRA_TEST_SWIFT_PROXY_CONF="$SWIFT_DIR/proxy-server.conf"

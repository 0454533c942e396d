#!/usr/bin/env bash
# Checks that the test command leaves nothing behind: runs it twice more (a short run to its end,
# then one interrupted with kill -INT while a test is running) and fails when a process of either
# run, its work folder or its test user survives. Usage: check-test-cleanup.sh BUILD_DIR
set -euo pipefail
BUILD="$1"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TMP="$(mktemp -d -t glimra-cleanup-check.XXXXXX)"
trap 'rm -rf "$TMP"' EXIT
failed=0

check() { # label mark
    local label="$1" mark="$2" procs users
    procs="$(env -u GLIMRA_SESSION_MARK grep -l -z -x -F "GLIMRA_SESSION_MARK=$mark" /proc/[0-9]*/environ 2>/dev/null || true)"
    users="$(getent passwd | awk -F: -v dir="$TMP/" '$1 ~ /^glimra-sftp-/ && index($5, dir) {print $1}')"
    if [ -n "$procs" ] || [ -n "$(ls -A "$TMP/runs")" ] || [ -n "$users" ]; then
        echo "FAIL $label: left behind: processes [$procs] folders [$(ls -A "$TMP/runs")] users [$users]" >&2
        failed=1
    else
        echo "PASS $label: nothing left behind"
    fi
}

mkdir -p "$TMP/runs"
# A run to its end.
mark="cleanup-check-$$-1"
TMPDIR="$TMP/runs" GLIMRA_SESSION_MARK="$mark" "$ROOT/scripts/run-tests.sh" "$BUILD" -L sshd >"$TMP/run1.log" 2>&1 ||
    { echo "FAIL the short run itself failed:" >&2; cat "$TMP/run1.log" >&2; failed=1; }
check "run to its end" "$mark"

# A run interrupted while its servers and a test run. Background jobs of a script ignore SIGINT
# unless it is given back to them.
mark="cleanup-check-$$-2"
TMPDIR="$TMP/runs" GLIMRA_SESSION_MARK="$mark" env --default-signal=INT \
    "$ROOT/scripts/run-tests.sh" "$BUILD" >"$TMP/run2.log" 2>&1 &
run=$!
for _ in $(seq 300); do grep -q "Start" "$TMP/run2.log" 2>/dev/null && break; sleep 0.1; done
sleep 1
kill -INT "$run"
status=0; wait "$run" || status=$?
[ "$status" -ne 0 ] || { echo "FAIL the interrupted run reported success" >&2; failed=1; }
check "run interrupted with kill -INT (status $status)" "$mark"
exit "$failed"

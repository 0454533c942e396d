#!/usr/bin/env bash
# Runs a command on an X server of its own whose screen is wide enough for two monitors side by side
# (the suite's screen is one monitor). The command arranges the monitors itself with
# `xrandr --setmonitor` while it is connected: the server forgets them when its last client leaves.
#   with-wide-x-screen.sh WxHxD -- COMMAND [ARGS...]
# Exits with the command's status, or 77 (skipped) without Xvfb or xrandr.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
size="$1"; shift
[ "${1:-}" = -- ] && shift
command -v Xvfb >/dev/null && command -v xrandr >/dev/null || { echo "needs Xvfb and xrandr" >&2; exit 77; }
# shellcheck source=scripts/lib/session.sh
source "$ROOT/scripts/lib/session.sh"
if [ -n "${GLIMRA_SESSION_MARK:-}" ]; then session_begin wide-x-screen nested; else session_begin wide-x-screen; fi
session_xvfb "$size"
session_wait "$@"

# Sourced by every script that starts servers (tests, benchmarks, the run command's upload server).
# Everything started after `session_begin` carries one mark in its environment, so that on every
# way out (success, failure, Ctrl-C, kill) the script stops exactly what it started, however deep
# it was forked, and removes its work folder.
#
#   session_begin NAME [nested]
#                           work folder $WORK (under $TMPDIR), mark, traps; nested: inside another
#                           session, whose mark stays, with a mark of its own beside it
#   session_track PID       a server to stop first, gently
#   session_leftovers       pids of marked processes still running (not this shell)
#   session_end             stop everything, remove $WORK; non-zero when something outlived its stop
#
# GLIMRA_SESSION_MARK may be set by a caller that wants to find the session's processes itself.

SESSION_MARK_VAR=GLIMRA_SESSION_MARK
SESSION_PIDS=()
SESSION_CLEANUPS=()
SESSION_ENDED=0

session_begin() {
    WORK="$(mktemp -d -t "$1.XXXXXX")"
    if [ "${2:-}" = nested ]; then
        # The outer session's end still finds everything by its mark; ours tells our processes
        # from the outer session's.
        SESSION_MARK_VAR=GLIMRA_SESSION_INNER_MARK
        export GLIMRA_SESSION_INNER_MARK="$1-$$-$RANDOM$RANDOM"
    else
        export GLIMRA_SESSION_MARK="${GLIMRA_SESSION_MARK:-$1-$$-$RANDOM$RANDOM}"
    fi
    trap 'session_end' EXIT
    # A trapped signal interrupts `wait`, so a long foreground job must be waited for with
    # session_wait for Ctrl-C and kill to act at once.
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
}

session_track() { SESSION_PIDS+=("$@"); }

# Commands run at the end, last registered first (e.g. removing a test user).
session_on_end() { SESSION_CLEANUPS=("$1" "${SESSION_CLEANUPS[@]}"); }

# Runs a command in the background and waits for it, so signals reach the traps at once.
session_wait() {
    "$@" &
    local pid=$!
    session_track "$pid"
    local status=0
    wait "$pid" || status=$?
    return "$status"
}

session_leftovers() {
    local file pid
    # env -u: the scan itself must not carry the mark.
    for file in $(env -u "$SESSION_MARK_VAR" grep -l -z -x -F "$SESSION_MARK_VAR=${!SESSION_MARK_VAR}" \
                      /proc/[0-9]*/environ 2>/dev/null); do
        pid="${file#/proc/}"; pid="${pid%/environ}"
        [ "$pid" = "$$" ] && continue
        # Subshells of this script share its environment but not its pid.
        [ "$(cut -d' ' -f4 "/proc/$pid/stat" 2>/dev/null)" = "$$" ] && \
            [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink /proc/$$/exe)" ] && continue
        [ -d "/proc/$pid" ] && echo "$pid"
    done
}

_session_stop() { # pids...
    [ $# -gt 0 ] || return 0
    kill -TERM "$@" 2>/dev/null || true
    local _i
    for _i in $(seq 50); do
        local alive=0 pid
        for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && return 0
        sleep 0.1
    done
    kill -KILL "$@" 2>/dev/null || true
}

session_end() {
    local status=$?
    [ "$SESSION_ENDED" = 1 ] && return "$status"
    SESSION_ENDED=1
    trap - EXIT INT TERM HUP
    _session_stop "${SESSION_PIDS[@]}"
    # What the servers started (session buses, keyring daemons) goes down with them; wait a moment.
    local left=() _i
    for _i in $(seq 30); do
        mapfile -t left < <(session_leftovers)
        [ ${#left[@]} -eq 0 ] && break
        sleep 0.1
    done
    if [ ${#left[@]} -gt 0 ]; then
        # After a clean run this is a fault of the run; after a failure or a signal it is expected.
        if [ "$status" -eq 0 ]; then
            echo "session: still running after the end of ${!SESSION_MARK_VAR}:" >&2
            ps -o pid=,args= -p "$(IFS=,; echo "${left[*]}")" >&2 || true
            status=1
        fi
    fi
    # A process may start another as it is stopped (a Qt test's crash handler runs gdb on itself):
    # stop until none is left.
    for _i in $(seq 5); do
        [ ${#left[@]} -eq 0 ] && break
        _session_stop "${left[@]}"
        sleep 0.2
        mapfile -t left < <(session_leftovers)
    done
    local cleanup
    for cleanup in "${SESSION_CLEANUPS[@]}"; do eval "$cleanup" || true; done
    [ -n "${WORK:-}" ] && rm -rf "$WORK"
    exit "$status"
}

# An X server on a display it picks itself (runs side by side never share one); sets DISPLAY.
session_xvfb() { # [WxHxD]
    local file="$WORK/xvfb.display.$RANDOM"
    exec 3>"$file"
    Xvfb -displayfd 3 -screen 0 "${1:-1920x1080x24}" -nolisten tcp +extension MIT-SHM >"$file.log" 2>&1 &
    session_track $!
    exec 3>&-
    local _i
    for _i in $(seq 100); do [ -s "$file" ] && break; sleep 0.05; done
    export DISPLAY=":$(head -n 1 "$file")"
    for _i in $(seq 100); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.05; done
    echo "Xvfb did not start" >&2; cat "$file.log" >&2; return 1
}

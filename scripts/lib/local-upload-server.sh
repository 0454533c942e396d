# Sourced by `glimra.sh run` after session_begin (scripts/lib/session.sh). A build with no upload
# endpoint of its own (no API key in Glimra.info or GLIMRA_UPLOAD_API_KEY, no GLIMRA_UPLOAD_URL)
# gets glimra-upload-server on 127.0.0.1 for the session, with a key made for this computer on
# first use, and Glimra is handed that endpoint and key through its environment. The session's end
# stops the server. A configured build is left alone.
#
#   local_upload_server_start SERVER INFO_FILE
#       Non-zero when the server did not start (Glimra then refuses to start for want of a key).
#       Sets LOCAL_UPLOAD_SERVER (its address, empty for a configured build), LOCAL_UPLOAD_SERVER_KEYS
#       and LOCAL_UPLOAD_SERVER_LOG.
#
# Files: $XDG_CONFIG_HOME/glimra-upload-server/keys (the key, mode 0600, in a folder of mode 0700);
# $XDG_DATA_HOME/glimra-upload-server/ (the captures, and server.log of the last session). The port
# is GLIMRA_LOCAL_SERVER_PORT, else 48080: the same every time, so that links outlive a restart.

local_upload_server_start() {
    local server="$1" info="$2"
    LOCAL_UPLOAD_SERVER=""
    if [ -n "${GLIMRA_UPLOAD_API_KEY:-}${GLIMRA_UPLOAD_URL:-}" ] ||
        grep -Eq '^GlimraUploadAPIKey[[:space:]]*=[[:space:]]*[^[:space:]]' "$info" 2>/dev/null; then
        return 0
    fi
    local config="${XDG_CONFIG_HOME:-$HOME/.config}/glimra-upload-server"
    local data="${XDG_DATA_HOME:-$HOME/.local/share}/glimra-upload-server"
    LOCAL_UPLOAD_SERVER_KEYS="$config/keys"
    LOCAL_UPLOAD_SERVER_LOG="$data/server.log"
    (umask 077 && mkdir -p "$config" "$data") || return 1
    if [ ! -s "$config/keys" ]; then
        (umask 077 && head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=' > "$config/keys.new" &&
            mv "$config/keys.new" "$config/keys") || return 1
    fi
    chmod 600 "$config/keys"
    local key port="${GLIMRA_LOCAL_SERVER_PORT:-48080}"
    key="$(head -n 1 "$config/keys")"
    if (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        # Another session's server that takes this key (an empty form is a 400 to it, not a 401):
        # share it. Anything else, another user's server among them: another port. The key goes
        # through standard input, never on a command line others can read.
        if [ "$(printf 'Authorization: Bearer %s\n' "$key" | curl -s --max-time 2 -o /dev/null -w '%{http_code}' \
                -H @- -X POST "http://127.0.0.1:$port/upload")" != 400 ]; then
            while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
        fi
    fi
    if ! (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        "$server" --listen "127.0.0.1:$port" --storage "$data/captures" --keys "$config/keys" \
            >"$data/server.log" 2>&1 &
        session_track $!
        local _
        for _ in $(seq 100); do
            [ "$(curl -s --max-time 2 "http://127.0.0.1:$port/healthz")" = ok ] && break
            sleep 0.1
        done
        [ "$(curl -s --max-time 2 "http://127.0.0.1:$port/healthz")" = ok ] || return 1
    fi
    LOCAL_UPLOAD_SERVER="http://127.0.0.1:$port"
    export GLIMRA_UPLOAD_URL="$LOCAL_UPLOAD_SERVER" GLIMRA_UPLOAD_API_KEY="$key"
}

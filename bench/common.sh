# Sourced by the benchmarks: a work folder, servers stopped and the folder removed on every way
# out (scripts/lib/session.sh), missing Debian packages installed, and the median of a file of numbers.
# shellcheck source=scripts/lib/session.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/session.sh"
session_begin glimra-bench

ensure_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

median() { sort -g "$1" | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# A desktop-like picture at 1920x1080 shown over the whole screen: a photographic background, a
# window of text and a gradient panel (ImageMagick, fonts-dejavu-core).
show_desktop_picture() {
    local text
    text="$(for i in $(seq 30); do echo "Line $i: The quick brown fox jumps over the lazy dog; 0123456789, screenshots to a link."; done)"
    /usr/bin/convert -seed 7 -size 1920x1080 plasma:fractal -blur 0x2 \
        \( -size 1100x700 xc:'#f4f4f4' -fill '#222' -font DejaVu-Sans -pointsize 15 -annotate +30+40 "$text" \) \
        -geometry +120+90 -composite \( -size 420x1000 gradient:'#3a6ea5-#0b1e33' \) -geometry +1450+40 -composite \
        -depth 8 "$WORK/desktop.png"
    display -geometry +0+0 -borderwidth 0 "$WORK/desktop.png" &
    session_track $!
    sleep 2
}

# A home of the run's own: Glimra set up with the local destination saving into $WORK/captures,
# flameshot without its first-run messages; extra lines for flameshot's settings as arguments.
private_home() {
    export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
    export XDG_RUNTIME_DIR="$WORK/runtime" XDG_CACHE_HOME="$WORK/home/.cache"
    mkdir -p "$XDG_CONFIG_HOME/Glimra" "$XDG_CONFIG_HOME/flameshot" "$XDG_DATA_HOME"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    printf '[General]\ncom.glimra.onboarding.complete=true\ncom.glimra.capture.saveDirectory=%s\n' "$WORK/captures" \
        > "$XDG_CONFIG_HOME/Glimra/Glimra.conf"
    printf '[General]\nshowHelp=false\nshowStartupLaunchMessage=false\ncheckForUpdates=false\nshowDesktopNotification=false\n' \
        > "$XDG_CONFIG_HOME/flameshot/flameshot.ini"
    local line
    for line in "$@"; do echo "$line" >> "$XDG_CONFIG_HOME/flameshot/flameshot.ini"; done
}

# Where the time of the runs goes: from a clipboard-driver output ($1, its "start" lines) and the
# log of a program started with GLIMRA_LOG_CLOCK=1 ($2), then pairs of a stage's name and a text
# of its log line, prints per stage the median ms from the run's start to that run's first such
# line, and the driver's own figures (clipboard served, window mapped) in their order.
stage_profile() {
    local out="$1" log="$2"; shift 2
    local names=() texts=()
    while [ $# -ge 2 ]; do names+=("$1"); texts+=("$2"); shift 2; done
    local table="$WORK/stages.$RANDOM"
    local joined
    joined="$(printf '%s\n' "${texts[@]}")"
    awk -v texts="$joined" '
        BEGIN { n = split(texts, text, "\n") }
        FNR == NR { if ($1 == "start") start[++runs] = $2; next }
        $1 ~ /^[0-9]+\.[0-9]+$/ {
            t = $1 + 0
            run = 0
            for (r = runs; r >= 1; --r) if (t >= start[r]) { run = r; break }
            if (!run) next
            for (s = 1; s <= n; ++s)
                if (!((run, s) in seen) && index($0, text[s])) { seen[run, s] = 1; print s, t - start[run] }
        }' "$out" "$log" > "$table"
    printf '  %-46s %10s\n' "stage (from the key press)" "median ms"
    local s value
    for s in "${!names[@]}"; do
        value="$(awk -v s="$((s + 1))" '$1 == s {print $2}' "$table" > "$table.one"; [ -s "$table.one" ] && median "$table.one")"
        printf '  %-46s %10s\n' "${names[$s]}" "${value:-n/a}"
    done
    for s in ms window; do
        grep "^$s " "$out" | cut -d' ' -f2 > "$table.one" || true
        [ -s "$table.one" ] || continue
        case "$s" in ms) value="clipboard served (another program sees it)" ;; window) value="preview mapped on the screen" ;; esac
        printf '  %-46s %10.1f\n' "$value" "$(median "$table.one")"
    done
    rm -f "$table" "$table.one"
}

# With GLIMRA_BENCH_KEEP=FOLDER, the run's logs and driver outputs are copied there.
keep_logs() {
    [ -n "${GLIMRA_BENCH_KEEP:-}" ] || return 0
    mkdir -p "$GLIMRA_BENCH_KEEP"
    cp "$WORK"/*.log "$WORK"/*.out "$GLIMRA_BENCH_KEEP"/ 2>/dev/null || true
}

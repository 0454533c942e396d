#!/usr/bin/env bash
# Checks of what dist/ adds to an installation, against the programs of this build.
# Usage: dist-checks.sh CHECK SOURCE_DIR DIST_BUILD_DIR GLIMRA GLIMRA_UPLOAD_SERVER
set -euo pipefail
CHECK="$1" SOURCE="$2" BUILT="$3" GLIMRA="$4" SERVER="$5"
DIST="$SOURCE/dist"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }

# The long options of a program's --help: the first column of its option lines.
help_options() {
    "$1" --help | sed -nE 's/^ {1,8}(-.*)$/\1/p' | sed -E 's/ {2,}.*$//' |
        grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u
}
# The options a manual page's source describes: its entries, the lines that begin with an option.
page_options() { grep -E '^\*-' "$1" | grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u; }
words_options() { grep -oE -- '--[a-z0-9][a-z0-9-]*' "$1" | sort -u; }

# The line of a program's --help that describes an option, and that line as an entry of a manual
# page's source: what a failure shows, so that a new option is added where it is missing in one go.
help_line() { "$1" --help | grep -m1 -E -- "^ {1,8}(-[a-zA-Z0-9], )?$2( |,|\$)"; }
scd_entry() { # help line
    local column text word entry=()
    column="$(sed -E 's/^ +//; s/ {2,}.*$//' <<<"$1")"
    text="$(sed -nE 's/^ +[^ ].*[^ ] {2,}([^ ].*)$/\1/p' <<<"$1")"
    for word in $column; do
        case "$word" in
            -*,) entry+=("*${word%,}*,") ;;
            -*) entry+=("*$word*") ;;
            *) word="${word#<}"; entry+=("_${word%>}_") ;;
        esac
    done
    printf '%s\n\t%s' "${entry[*]}" "${text:-what it does}"
}

# Every option of --help in a file and no other. A failure names the option, the file and what to
# add there.
same_options() { # program help-options file file-options how-to-add
    local program="$1" name file="$3" option missing=() extra=()
    name="$(basename "$program")"
    mapfile -t missing < <(comm -23 <(echo "$2") <(echo "$4") | grep .)
    mapfile -t extra < <(comm -13 <(echo "$2") <(echo "$4") | grep .)
    for option in "${missing[@]}"; do
        fail "$name --help has $option, $file does not: $("$5" "$program" "$option")"
    done
    for option in "${extra[@]}"; do
        fail "$file has $option, $name --help does not: remove it there, or add the option back"
    done
    [ ${#missing[@]} -ne 0 ] || [ ${#extra[@]} -ne 0 ] || pass "$file has every option of $name --help"
}
add_to_page() {
    printf 'add to its OPTIONS section (a tab starts the second line):\n%s\n' "$(scd_entry "$(help_line "$1" "$2")")"
}
add_to_bash() {
    local file="dist/completions/$(basename "$1").bash"
    printf "add %s to the words of \"compgen -W '--...\" on line %s (and, if it takes a value, a case for it above)\n" \
        "$2" "$(grep -n -m1 -- "compgen -W '--" "$SOURCE/$file" | cut -d: -f1)"
}
add_to_zsh() {
    local line column value text
    line="$(help_line "$1" "$2")"
    column="$(sed -E 's/^ +//; s/ {2,}.*$//' <<<"$line")"
    value="$(sed -nE "s/.*$2 <?([^ >]+)>?\$/\\1/p" <<<"$column")"
    text="$(sed -nE 's/^ +[^ ].*[^ ] {2,}([^ ].*)$/\1/p' <<<"$line" | tr -d "[]'")"
    printf "add a line to its _arguments:\n    '%s%s[%s]%s' \\\\\n" "$2" "${value:+=}" "$text" "${value:+:$value: }"
}

check_options_in_step() {
    local program help name
    for program in "$GLIMRA" "$SERVER"; do
        name="$(basename "$program")"
        help="$(help_options "$program")"
        [ -n "$help" ] || { fail "$name --help lists no options"; continue; }
        local page=("$DIST"/man/"$name".[0-9].scd)
        same_options "$program" "$help" "the manual page source ${page[0]#"$SOURCE"/}" "$(page_options "${page[0]}")" add_to_page
        same_options "$program" "$help" "the bash completion dist/completions/$name.bash" \
            "$(words_options "$DIST/completions/$name.bash")" add_to_bash
        same_options "$program" "$help" "the zsh completion dist/completions/_$name" \
            "$(words_options "$DIST/completions/_$name")" add_to_zsh
        local option undocumented=()
        for option in $help; do
            case "$option" in --help | --help-all | --version) continue ;; esac
            grep -qE -- "(^|[^a-z0-9-])$option([^a-z0-9-]|\$)" "$SOURCE/README.md" || undocumented+=("$option")
        done
        if [ ${#undocumented[@]} -eq 0 ]; then
            pass "README.md names every option of $name"
        else
            local near
            near="$(grep -nE -- "(^|[^a-z0-9-])$(grep -m1 -vxE -- '--help|--help-all|--version' <<<"$help")([^a-z0-9-]|\$)" \
                "$SOURCE/README.md" | head -1 | cut -d: -f1)"
            fail "$name --help has ${undocumented[*]}, README.md does not: describe it beside the other options of $name (line ${near:-?})"
        fi
    done
}

check_manual_pages() {
    local page warnings
    for page in "$BUILT"/man/*.[0-9]; do
        warnings="$(man --warnings -l "$page" 2>&1 >/dev/null)"
        [ -z "$warnings" ] && pass "man --warnings -l ${page##*/}" || fail "${page##*/}: $warnings"
        # Its NAME line is what apropos and whatis show.
        local name="${page##*/}"; name="${name%.*}"
        lexgrog "$page" | grep -qE -- "$name - [a-z]" && pass "${page##*/} has a NAME whatis reads" ||
            fail "${page##*/}: lexgrog reads no NAME: $(lexgrog "$page")"
        if grep -q '@[A-Z_]*@' "$page"; then fail "${page##*/} holds an unreplaced @VARIABLE@"; fi
    done
    # The sections users look for.
    for section in OPTIONS 'EXIT STATUS' ENVIRONMENT FILES; do
        for page in "$BUILT"/man/*.[0-9]; do
            man -l "$page" 2>/dev/null | grep -q "^$section\$" || fail "${page##*/} has no $section section"
        done
    done
}

check_metainfo() {
    local file="$DIST/com.glimra.app.metainfo.xml" output
    # No network here: the screenshots' addresses are checked for their form only.
    if output="$(appstreamcli validate --pedantic --no-net --explain "$file" 2>&1)"; then
        pass "appstreamcli validate --pedantic"
    else
        fail "appstreamcli validate --pedantic: $output"
    fi
    # What the metainfo promises is what the programs are.
    local version
    version="$("$GLIMRA" --version | awk '{print $2}')"
    grep -m1 -oE '<release version="[^"]+"' "$file" | grep -qF "\"$version\"" &&
        pass "the newest release is this version, $version" || fail "the newest release is not $version"
    grep -qF '<launchable type="desktop-id">com.glimra.app.desktop</launchable>' "$file" ||
        fail "the launchable is not the desktop entry com.glimra.app.desktop"
    local screenshot
    for screenshot in $(grep -oE 'screenshots/[a-z-]+\.png' "$file"); do
        [ -f "$DIST/$screenshot" ] || { fail "no dist/$screenshot in the repository"; continue; }
        [ "$(stat -c %s "$DIST/$screenshot")" -le 153600 ] || fail "dist/$screenshot is over 150 KiB"
    done
    [ "$failures" -ne 0 ] || pass "every screenshot is in dist/screenshots, small"
}

# Completions as bash-completion runs them.
check_completions() {
    local result
    complete_in_bash() { # file function words...
        bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; f="$2"; shift 2
                 COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
                 "$f"; echo "${COMPREPLY[*]}"' complete "$@"
    }
    local glimra="$DIST/completions/glimra.bash" server="$DIST/completions/glimra-upload-server.bash"
    # Where every option is offered, they are those of --help ("@options"), whatever order.
    local glimra_options glimra_all
    glimra_options="$(help_options "$GLIMRA" | tr '\n' ' ')"
    glimra_all="$( (help_options "$GLIMRA"; "$GLIMRA" --help | grep -oE '^ {1,8}-[a-zA-Z0-9],' | tr -d ' ,') | sort -u | tr '\n' ' ')"
    sorted() { tr ' ' '\n' <<<"$1" | grep . | sort -u | tr '\n' ' '; }
    while IFS='|' read -r file function words expected; do
        # shellcheck disable=SC2086
        result="$(complete_in_bash "${!file}" "$function" $words "")"
        if [ "$expected" = @options ]; then expected="$glimra_options"; result="$(sorted "$result")"; fi
        [ "$result" = "$expected" ] && pass "bash: $words ⇥ $result" || fail "bash: $words ⇥ gave \"$result\", not \"$expected\""
    done <<'CASES'
glimra|_glimra|glimra --capture|area full window
glimra|_glimra|glimra --capture full --delay|0 3 5 10
glimra|_glimra|glimra --capture area|@options
server|_glimra_upload_server|glimra-upload-server --s3-addressing|path virtual
server|_glimra_upload_server|glimra-upload-server --threads|
CASES
    result="$(complete_in_bash "$glimra" _glimra glimra --se)"
    [ "$result" = "--settings" ] && pass "bash: glimra --se ⇥ --settings" || fail "bash: glimra --se ⇥ gave \"$result\""
    result="$(complete_in_bash "$glimra" _glimra glimra --imp)"
    [ "$result" = "--import-uploader" ] && pass "bash: glimra --imp ⇥ --import-uploader" ||
        fail "bash: glimra --imp ⇥ gave \"$result\""
    local file
    for file in "$DIST"/completions/_*; do
        zsh -n "$file" && head -1 "$file" | grep -qx "#compdef ${file##*/_}" && pass "zsh: ${file##*/} parses" ||
            fail "zsh: ${file##*/} does not parse or names another command"
    done
    # zsh's completion system at work in a terminal of its own.
    while IFS='|' read -r line expected; do
        result="$(timeout 60 zsh -f "$(dirname "$0")/zsh-complete.zsh" "$DIST/completions" "$line" | tr '\n' ' ')"
        if [ "$expected" = @options ]; then result="$(sorted "$result")" expected="${glimra_all% }"; fi
        [ "$result" = "$expected " ] && pass "zsh: $line⇥ $result" || fail "zsh: $line⇥ gave \"$result\", not \"$expected\""
    done <<'CASES'
glimra -|@options
glimra --capture |area full window
glimra --capture full --delay |0 10 3 5
glimra-upload-server --s3-addressing |path virtual
glimra-upload-server --s3-a|--s3-access-key --s3-addressing
CASES
}

check_service_unit() {
    local unit="$BUILT/glimra-upload-server.service" report exposure
    # What systemd 252 itself judges of the unit, without a running systemd.
    report="$(systemd-analyze security --offline=yes "$unit" 2>&1 || true)"
    exposure="$(sed -nE 's/.*Overall exposure level for glimra-upload-server.service: ([0-9.]+).*/\1/p' <<<"$report")"
    if [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN {exit !(e <= 2.0)}'; then
        pass "systemd-analyze security: exposure $exposure"
    else
        fail "systemd-analyze security: exposure \"$exposure\" (at most 2.0): $report"
    fi
    local setting
    for setting in DynamicUser=yes StateDirectory=glimra-upload-server ProtectSystem=strict ProtectHome=yes \
        NoNewPrivileges=yes PrivateTmp=yes 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' \
        SystemCallFilter=@system-service CapabilityBoundingSet= 'ExecReload=/bin/kill -HUP $MAINPID'; do
        grep -qxF "$setting" "$unit" || fail "the unit lacks $setting"
    done
    [ "$failures" -ne 0 ] || pass "the unit has every setting asked of it"
}

"check_${CHECK//-/_}"
[ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }

# Prints the candidates zsh's completion system offers for a command line, one per line.
# Usage: zsh -f zsh-complete.zsh COMPLETIONS_DIR LINE
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1=''; PROMPT=''; fpath=($1 \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z 'compadd() { local -a m; builtin compadd -O m "$@"; (( $#m )) && print -rl -- "" ${^m/#/MATCH:}; builtin compadd "$@"; }'
# Run once when this completion has ended: the end of its output.
zpty -w z 'completed() { print -rl -- "" "COMPLETION-ENDED" }; comppostfuncs=(completed)'
zpty -w z 'print RE""ADY'
zpty -r z chunk '*READY*' >/dev/null
zpty -w -n z "$2"$'\t'
local all=""
zpty -r z all '*COMPLETION-ENDED*'
print -r -- "$all" | tr -d '\r' | grep -a '^MATCH:' | sed 's/^MATCH://' | sort -u
zpty -d z

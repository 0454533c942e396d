# Prints the candidates zsh's completion system offers for a command line, one per line.
# Usage: zsh -f complete.zsh COMPLETIONS_DIR LINE
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1=''; PROMPT=''; fpath=($1 \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z 'compadd() { local -a m; builtin compadd -O m "$@"; (( $#m )) && print -rl -- "" ${^m/#/MATCH:}; builtin compadd "$@"; }'
zpty -w z 'print RE""ADY'
zpty -r z chunk '*READY*' >/dev/null
# The line and a Tab, then the line cleared and a marker printed once completion has ended.
zpty -w -n z "$2"$'\t'$'\C-u'
zpty -w z 'print DO""NE'
local all="" 
zpty -r z all '*DONE*'
print -r -- "$all" | tr -d '\r' | grep -a '^MATCH:' | sed 's/^MATCH://' | sort -u
zpty -d z

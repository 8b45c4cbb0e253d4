# bash completion for vandrel. The commands and options are read from
# vandrel --help, so the completion offers whatever the installed client has.
_vandrel() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
    --image | --log)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --device)
      COMPREPLY=($(compgen -f -- "${cur:-/dev/}"))
      compopt -o filenames 2>/dev/null
      return
      ;;
  esac
  if [[ $COMP_CWORD -eq 1 && $cur != -* ]]; then
    local commands
    commands=$("${COMP_WORDS[0]}" --help 2>/dev/null |
      sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  elif [[ $cur == -* ]]; then
    local options
    options=$("${COMP_WORDS[0]}" --help 2>/dev/null |
      sed -n 's/^  \(-[^ ].*\)$/\1/p' | sed 's/   .*//' |
      grep -o -- '--\?[A-Za-z][A-Za-z0-9-]*')
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
  fi
}
complete -F _vandrel vandrel

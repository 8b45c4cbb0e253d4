# bash completion for vandrel. The commands and options are read from the
# installed client's --help (the command's own, after a command word), so
# the completion offers whatever that client has.
_vandrel() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
    --image | --log | --password | --output | -o | --devices)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --device)
      COMPREPLY=($(compgen -f -- "${cur:-/dev/}"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --registry)
      COMPREPLY=($(compgen -d -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --socket)
      COMPREPLY=($(compgen -f -- "${cur:-/}"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --chip)
      COMPREPLY=($(compgen -f -- "${cur:-/dev/gpiochip}"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --lines)
      COMPREPLY=($(compgen -W "modem gpio socket" -- "$cur"))
      return
      ;;
    --format)
      # read names the format it writes, the others the one they read.
      if [ "${COMP_WORDS[1]}" = read ]; then
        COMPREPLY=($(compgen -W "ti-txt ihex srec raw" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "ti-txt ihex srec elf" -- "$cur"))
      fi
      return
      ;;
    --range | --reset-line | --test-line | --board | --board-rev | --jobs | -j)
      COMPREPLY=()
      return
      ;;
  esac
  # A command is the first word or none (flash, the default).
  local command= help
  if [ "$COMP_CWORD" -gt 1 ] && [[ ${COMP_WORDS[1]} != -* ]]; then
    command=${COMP_WORDS[1]}
  fi
  help=$("${COMP_WORDS[0]}" $command --help 2>/dev/null)
  if [[ $cur == -* ]]; then
    local options
    options=$(sed -n 's/^  \(-[^ ].*\)$/\1/p' <<<"$help" | sed 's/  .*//' |
      grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[ ,]*//')
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [ "$COMP_CWORD" -eq 1 ]; then
    local commands
    commands=$(sed -n '/^Commands:$/,/^$/p' <<<"$help" | sed -n 's/^  \([a-z][a-z-]*\)  .*/\1/p')
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  else
    COMPREPLY=()
  fi
}
complete -F _vandrel vandrel

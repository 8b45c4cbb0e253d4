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
      # Serial devices only: on-board UARTs, USB adapters and their stable
      # names; a path typed by hand still completes as a file.
      local devices
      devices=$(compgen -G '/dev/ttyUSB*'; compgen -G '/dev/ttyACM*'
        compgen -G '/dev/ttyS*'; compgen -G '/dev/serial/by-id/*')
      if [ -n "$cur" ] && [[ $cur != /dev/* ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
      else
        COMPREPLY=($(compgen -W "$devices" -- "$cur"))
      fi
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
      if [[ " ${COMP_WORDS[*]} " == *" read "* ]]; then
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
  # The command is the first word that is no option (flash, the default,
  # when there is none); options may come before it.
  local command= help i commands
  commands=$("${COMP_WORDS[0]}" --help 2>/dev/null |
    sed -n '/^Commands:$/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\)  .*/\1/p' | tr '\n' ' ')
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ " $commands help " == *" ${COMP_WORDS[i]} "* ]]; then
      command=${COMP_WORDS[i]}
      break
    fi
  done
  [ "$command" = help ] && command=
  help=$("${COMP_WORDS[0]}" $command --help 2>/dev/null)
  if [[ $cur == -* ]]; then
    local options
    options=$(sed -n 's/^  \(-[^ ].*\)$/\1/p' <<<"$help" | sed 's/  .*//' |
      grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[ ,]*//')
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [ -z "$command" ]; then
    COMPREPLY=($(compgen -W "$commands help" -- "$cur"))
  else
    COMPREPLY=()
  fi
}
complete -F _vandrel vandrel

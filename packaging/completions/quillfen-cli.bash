# bash completion for quillfen-cli                              -*- shell-script -*-
# Needs nothing but bash itself (no bash-completion helpers), so that it also works
# when sourced by hand.

# One line an option, as --help writes it: its spellings, and after "=" what its
# argument is (DIR completes directories; any other word takes free text). "[=ID]" is
# an argument that may only follow the option in the same word.
_quillfen_cli_options='
-d --directory=DIR
-f --filter=PATTERN
-n --no-recurse
-o --only-find
-y --yes
-0 --null
-q --quiet
-j --jobs=N
-h --help
-V --version
--exclude-dir=GLOB
--dry-run
--lines
--gitignore
--skip-binary
--diff
-I --interactive
--color=WHEN
-F --fixed-strings
-i --ignore-case
--preserve-case
-w --word-regexp
-E --regex
--undo[=ID]
--runs
'

# Prints the argument word (DIR, PATTERN, ID, ...) that option $1 takes in the next word
# or after "=", or nothing when it takes none there. With $2 "attached" the argument is
# after "=", where an optional one ("[=ID]") may stand too.
_quillfen_cli_argument_of() {
  local line word
  while read -r line; do
    [ -n "$line" ] || continue
    case " ${line%%[[=]*} " in
      *" $1 "*) ;;
      *) continue ;;
    esac
    case $line in
      *"[="*)  # optional: never the next word
        [ "${2:-}" = attached ] && { word=${line##*\[=}; echo "${word%]}"; }
        ;;
      *=*) echo "${line##*=}" ;;
    esac
    return
  done <<<"$_quillfen_cli_options"
}

# The ids of the runs that can still be undone, newest first: the first field of each
# line of --runs whose seventh field says the run is not undone (asked in the C locale,
# where that field reads the same on every desktop; an eighth may name the run's options).
_quillfen_cli_run_ids() {
  local program=${COMP_WORDS[0]} line
  [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
  LC_ALL=C "$program" --runs 2>/dev/null </dev/null | while IFS= read -r line; do
    [[ $line == *$'\tnot undone' || $line == *$'\tnot undone\t'* ]] && printf '%s\n' "${line%%$'\t'*}"
  done
}

_quillfen_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]:-}
  local option='' value prefix='' attached=''
  COMPREPLY=()

  # "--directory=/tm" arrives as one word, or as "--directory" "=" "/tm" when "=" is in
  # COMP_WORDBREAKS (the default).
  if [ "$cur" = "=" ]; then
    option=$prev value='' attached=attached
  elif [ "$prev" = "=" ] && [ "$COMP_CWORD" -ge 2 ]; then
    option=${COMP_WORDS[COMP_CWORD - 2]} value=$cur attached=attached
  elif [[ $cur == --*=* ]]; then
    # "=" is not a word break here: the reply replaces the whole word.
    option=${cur%%=*} value=${cur#*=} prefix=${cur%%=*}= attached=attached
  elif [[ $prev == -* ]] && [ -n "$(_quillfen_cli_argument_of "$prev")" ]; then
    option=$prev value=$cur
  fi

  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    [ "${COMP_WORDS[i]}" = "--" ] && return 0  # only FIND and REPLACE after "--"
  done

  if [ -n "$option" ]; then
    [[ $option == --* ]] && option=${option%%=*}
    case $(_quillfen_cli_argument_of "$option" "$attached") in
      DIR)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -P "$prefix" -- "$value")
        ;;
      WHEN)
        mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "auto always never" -- "$value")
        ;;
      ID)
        mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "$(_quillfen_cli_run_ids)" -- "$value")
        ;;
    esac
    return 0
  fi

  if [[ $cur == -* ]]; then
    local line word words=()
    while read -r line; do
      for word in $line; do
        case $word in
          --*"[="*) words+=("${word%%\[=*}") ;;
          --*=*) words+=("${word%%=*}=") ;;
          *) words+=("$word") ;;
        esac
      done
    done <<<"$_quillfen_cli_options"
    mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur")
    # An option that takes its argument after "=" wants no space behind it.
    if [ ${#COMPREPLY[@]} -eq 1 ] && [[ ${COMPREPLY[0]} == *= ]]; then
      compopt -o nospace 2>/dev/null
    fi
  fi
  # FIND and REPLACE are free texts: nothing to offer.
  return 0
}
complete -F _quillfen_cli quillfen-cli

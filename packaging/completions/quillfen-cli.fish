# fish completion for quillfen-cli: one line an option.

# FIND and REPLACE are free texts, not file names.
complete -c quillfen-cli -f

complete -c quillfen-cli -s d -l directory -x -a '(__fish_complete_directories (commandline -ct))' -d 'Start in DIR'
complete -c quillfen-cli -s f -l filter -x -d 'Process only files whose name matches PATTERN'
complete -c quillfen-cli -s n -l no-recurse -d 'Do not enter subdirectories'
complete -c quillfen-cli -s o -l only-find -d 'Only list the files that hold FIND'
complete -c quillfen-cli -s y -l yes -d 'Replace without asking for confirmation'
complete -c quillfen-cli -s 0 -l null -d 'End each listed path with a NUL byte'
complete -c quillfen-cli -s q -l quiet -d 'No progress line and no summary'
complete -c quillfen-cli -s j -l jobs -x -d 'Process N files at once'
complete -c quillfen-cli -s h -l help -d 'Show the help and exit'
complete -c quillfen-cli -s V -l version -d 'Show the version and exit'
complete -c quillfen-cli -l exclude-dir -x -d 'Do not enter directories whose name matches GLOB'
complete -c quillfen-cli -l dry-run -d 'List what a replacement would change, writing nothing'
complete -c quillfen-cli -l lines -d 'List every occurrence with its line, writing nothing'
complete -c quillfen-cli -l gitignore -d 'Pass over what git ignores'
complete -c quillfen-cli -l skip-binary -d 'Pass over binary files'
complete -c quillfen-cli -l diff -d 'Show what a replacement would change as a unified diff, writing nothing'
complete -c quillfen-cli -s I -l interactive -d 'Replace only the hunks chosen one by one on the terminal'
complete -c quillfen-cli -l color -x -a 'auto always never' -d 'Colour the rows of --lines and the lines of --diff'
complete -c quillfen-cli -s F -l fixed-strings -d 'Take FIND as a fixed string (the default)'
complete -c quillfen-cli -s E -l regex -d 'Take FIND as a regular expression (PCRE2)'
complete -c quillfen-cli -s i -l ignore-case -d 'Match FIND whatever its case'
complete -c quillfen-cli -l preserve-case -d 'Ignore case and keep each hit\'s case form in REPLACE'
complete -c quillfen-cli -s w -l word-regexp -d 'Count only occurrences between non-word characters'
# The runs that can still be undone, newest first, from --runs (asked in the C locale,
# where its seventh field reads "not undone" on every desktop; an eighth may name the
# run's options): the id, then its date and directory as the description.
function __quillfen_cli_run_ids
    set -l program (commandline -opc)[1]
    env LC_ALL=C $program --runs 2>/dev/null </dev/null | while read -l line
        set -l fields (string split \t -- $line)
        test "$fields[7]" = 'not undone'; and printf '%s\t%s in %s\n' $fields[1] $fields[2] $fields[3]
    end
end
complete -c quillfen-cli -l undo -f -a '(__quillfen_cli_run_ids)' -d 'Undo the last run, or run ID with --undo=ID'
complete -c quillfen-cli -l runs -d 'List the runs that can be undone'

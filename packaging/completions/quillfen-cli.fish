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
complete -c quillfen-cli -s F -l fixed-strings -d 'Take FIND as a fixed string (always so)'
complete -c quillfen-cli -l undo -d 'Undo the last run, or run ID with --undo=ID'
complete -c quillfen-cli -l runs -d 'List the runs that can be undone'

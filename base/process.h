// Starting an outside program (the editor) on one file, detached from us.
#pragma once

#include <string_view>

namespace quillfen {

enum class LaunchResult {
  Started,        // the program is on its way; we neither wait for it nor keep a handle
  NotExecutable,  // `program` is empty or names no executable regular file: nothing ran
  Failed,         // the system refused to make a process: nothing ran
};

// Starts `program` with exactly one argument, `argument`, byte for byte: no shell, no
// PATH search (a relative `program` is taken from the current directory), the new
// process gets our environment and current directory, descriptors 0 to 2 and no other
// descriptor of ours, every signal at its default and none blocked. Returns at once and
// leaves no zombie behind. A string holding a NUL byte cannot be passed on and starts
// nothing (NotExecutable for the program, Failed for the argument).
LaunchResult LaunchProgram(std::string_view program, std::string_view argument);

}  // namespace quillfen

// Starting an outside program (the editor) on one file, detached from us.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// The same with `arguments` in order (none at all when empty).
LaunchResult LaunchProgram(std::string_view program, const std::vector<std::string>& arguments);

// True when `path` names an executable regular file (following links), the test
// LaunchProgram makes before it starts anything.
bool IsExecutableFile(const std::string& path);

// Runs `argv` (argv[0] a path, no shell, no PATH search) with standard input from
// /dev/null and waits for it: what it wrote on standard output (at most `maxBytes`),
// or nothing when it could not be started, did not end with status 0, or took longer
// than `timeoutMs` (it is then killed). For short questions to desktop tools.
std::optional<std::string> ReadProgramOutput(const std::vector<std::string>& argv, int timeoutMs,
                                             std::size_t maxBytes = 65536);

}  // namespace quillfen

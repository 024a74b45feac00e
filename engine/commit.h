// The last steps of a rewrite: the work file takes the file's name (internal to the
// engine).
#pragma once

namespace quillfen {

// Flushes the work file to disk, closes it, renames it over `name` and flushes the
// directory. Returns 0, or the errno of the step that failed before the rename; the
// caller then removes the work file (the user's file was never touched), unless the
// error is kErrorWorkFileTaken: then the name is another program's. A failure of
// the directory's flush is not one: the file is complete in its place by then.
int PutInPlace(int workFd, int directoryFd, const char* workName, const char* name);

}  // namespace quillfen

// Copying a file with its attributes, for the rewrite, the journal and undo alike.
#pragma once

#include <sys/stat.h>

namespace quillfen {

// The extended attribute that marks a named work file as ours (see ThisProcessMark in
// engine/fs/work_name.h): never copied on to another file.
inline constexpr const char kWorkFileMark[] = "user.quillfen.work";

// Copies the extended attributes of the open file `from` to `to`, after taking from `to`
// the access ACL it may have been given at its creation. Attributes that the
// file system or this user's rights refuse are passed over; returns 0, or the errno of
// a failure of the disk itself, which fails the rewrite.
int CopyExtendedAttributes(int from, int to);

// Copies the data, owner (where allowed), extended attributes, mode and times of the
// open file `from` (`fromInfo` its fstat) to the new, empty file `to`. 0 or an errno.
int CopyFileKeepingAttributes(int from, const struct stat& fromInfo, int to);

}  // namespace quillfen

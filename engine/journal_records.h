// The journal's on-disk records (internal to the engine).
//
// A record is framed as: its payload's length (4 bytes, little-endian), the CRC-32 of
// the payload (4 bytes), the payload. Inside a payload, numbers are 8 bytes
// little-endian and byte strings are their length (8 bytes) and their bytes. A record
// cut short by a crash, or whose checksum does not match, ends what can be read of a
// file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/run_journal.h"

namespace quillfen {

std::uint32_t Crc32(const void* data, std::size_t size);

// Adds the length and checksum in front of `payload`.
std::string Frame(const std::string& payload);
// The payloads of the whole records at the start of `data`, in order.
void SplitRecords(const std::string& data, std::vector<std::string>& payloads);

std::string EncodeHeader(const RunHeader& header);
bool DecodeHeader(const std::string& payload, RunHeader& header);
std::string EncodeEntry(const JournalEntry& entry);
bool DecodeEntry(const std::string& payload, JournalEntry& entry);

// What an undo records before it puts a file back through a copy: which entry (its
// index in the entries), the identity of the copy that takes the name, and the name of
// that copy's work file in the file's directory (so that an undo run again after a kill
// removes what the first left there).
struct RestoreRecord {
  std::uint64_t Index = 0;
  FileIdentity Restored;
  std::string WorkName;
};
std::string EncodeRestore(const RestoreRecord& restore);
bool DecodeRestore(const std::string& payload, RestoreRecord& restore);

// Opens the directory `path` for reading (following links, as open does), also when the
// path is longer than PATH_MAX. A descriptor, or -1 with errno set.
int OpenDirectoryByPath(const std::string& path);

// Copies the data, owner (where allowed), extended attributes, mode and times of the
// open file `from` (`fromInfo` its fstat) to the new, empty file `to`. 0 or an errno.
int CopyFileKeepingAttributes(int from, const struct stat& fromInfo, int to);

}  // namespace quillfen

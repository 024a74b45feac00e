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
#include <set>
#include <string>
#include <vector>

#include "engine/journal/run_journal.h"

namespace quillfen {

std::uint32_t Crc32(const void* data, std::size_t size);

// Adds the length and checksum in front of `payload`.
std::string Frame(const std::string& payload);
// How far the records of a file could be read.
struct RecordsRead {
  bool TornTail = false;  // its end holds part of a record, as a crash leaves the last one
  // 0, or the number (from 1) of a record that is not whole although whole records follow
  // it (or, past a bound, may follow it): the file was damaged, not torn by a crash.
  std::size_t DamagedRecord = 0;
};
// The payloads of the whole records at the start of `data`, in order; those after a
// damaged record, as far as they can be read, go to `beyond`.
RecordsRead SplitRecords(const std::string& data, std::vector<std::string>& payloads,
                         std::vector<std::string>* beyond = nullptr);

// Reads the whole file `name` of a run's folder (or of the journal's root) into `data`.
// Only a regular file of this user is read: anything else under the name fails as
// NotJournalFile, unopened where it is a link and unread otherwise, and nothing blocks.
// The failure, or none when it was read.
Failure ReadJournalFile(int folderFd, const char* name, std::string& data);

std::string EncodeHeader(const RunHeader& header);
bool DecodeHeader(const std::string& payload, RunHeader& header);
std::string EncodeEntry(const JournalEntry& entry);
bool DecodeEntry(const std::string& payload, JournalEntry& entry);
// Withdraws the entry of the kept original `keptName` from the entries before it: its
// file failed after the entry was written, and was never renamed.
std::string EncodeWithdrawal(const std::string& keptName);
bool DecodeWithdrawal(const std::string& payload, std::string& keptName);

// What an undo records before it puts a file back through a copy: which entry (its
// index in the entries), the identity of the copy that takes the name, and the name of
// that copy's work file in the file's directory (so that an undo run again after a kill
// removes what the first left there).
struct RestoreRecord {
  std::uint64_t Index = 0;
  FileIdentity Restored;
  std::string WorkName;
};
// What an undo records of each file it is done with (put back, or left as the user
// changed it), by the index of its entry, once that is durable: a later undo of the run
// goes on with the others. In the run's folder under kDoneName.
inline constexpr const char* kDoneName = "done";
std::string EncodeDone(std::uint64_t index);
bool DecodeDone(const std::string& payload, std::uint64_t& index);
// The entries an undo of the folder `folderFd` is done with (none when it cannot be read:
// the files are then looked at again, which finds those put back in place).
std::set<std::uint64_t> ReadDoneFiles(int folderFd);

std::string EncodeRestore(const RestoreRecord& restore);
bool DecodeRestore(const std::string& payload, RestoreRecord& restore);

// What a run's folder holds, written when the run ends so that listing and retention need
// not read every entry nor look at every kept original: the whole entries, the space of
// the folder's files (their blocks, as a scan of the folder would sum them), and the
// modification time the folder was given once the summary took its name, and the size
// and modification time of the entries then. Any later change of the folder's names
// moves the folder's time, any write to the entries theirs: the summary is then stale,
// and the folder is scanned as if it had none.
struct RunSummary {
  std::uint64_t FilesChanged = 0;
  std::uint64_t Usage = 0;
  std::int64_t FolderModifiedNs = 0;
  std::uint64_t EntriesSize = 0;
  std::int64_t EntriesModifiedNs = 0;
};
std::string EncodeSummary(const RunSummary& summary);
bool DecodeSummary(const std::string& payload, RunSummary& summary);

// The summary's name in a run's folder: hidden, so that a scan of the folder's usage
// passes over it (and over its temporary name) as the usage it records does.
inline constexpr const char* kSummaryName = ".summary";
inline constexpr const char* kSummaryBuildingName = ".summary.new";

// The space the files of the folder `folderFd` hold (hidden names passed over).
std::uint64_t FolderUsage(int folderFd);
// Writes the summary of the run whose folder is `folderFd` (held locked by the caller,
// so that no one changes it meanwhile): `filesChanged` whole entries, its usage scanned
// now. Durable and atomic: a kill at any moment leaves no summary, or a stale one, or
// this one. 0 or an errno (then the folder is simply scanned when it is looked at).
int WriteRunSummary(int folderFd, std::uint64_t filesChanged);
// Removes the summary, durably, before the caller changes the folder.
int DropRunSummary(int folderFd);
// The summary of the folder `folderFd` when there is one and it is not stale.
bool ReadRunSummary(int folderFd, RunSummary& summary);

}  // namespace quillfen

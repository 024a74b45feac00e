#include "engine/journal/journal_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "engine/fs/file_io.h"

namespace quillfen {
namespace {

constexpr char kHeaderTag = 'H';
// The bits of the header's switches.
constexpr std::uint64_t kGitignoreSwitch = 1;
constexpr std::uint64_t kSkipBinarySwitch = 2;
constexpr std::uint64_t kIgnoreCaseSwitch = 4;
constexpr std::uint64_t kPreserveCaseSwitch = 8;
constexpr std::uint64_t kWholeWordsSwitch = 16;
constexpr std::uint64_t kRegexSwitch = 32;
constexpr std::uint64_t kKnownSwitches = kGitignoreSwitch | kSkipBinarySwitch | kIgnoreCaseSwitch |
                                         kPreserveCaseSwitch | kWholeWordsSwitch | kRegexSwitch;
constexpr char kEntryTag = 'E';
constexpr char kRestoreTag = 'R';
constexpr char kSummaryTag = 'S';
constexpr char kWithdrawTag = 'W';
constexpr char kDoneTag = 'D';
// No journal record is near this; a larger length is a torn or foreign file.
constexpr std::uint32_t kMaxPayload = 64u << 20;

std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table = {};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutU64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutBytes(std::string& out, const std::string& bytes) {
  PutU64(out, bytes.size());
  out += bytes;
}

void PutIdentity(std::string& out, const FileIdentity& identity) {
  PutU64(out, identity.Device);
  PutU64(out, identity.Inode);
  PutU64(out, identity.Size);
  PutU64(out, static_cast<std::uint64_t>(identity.ModifiedNs));
  PutU64(out, identity.Mode);
  PutU64(out, identity.Owner);
  PutU64(out, identity.Group);
}

std::uint32_t GetU32(const unsigned char* at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return value;
}

// Reads a payload from the front; every getter fails once the payload runs out.
class Reader {
 public:
  explicit Reader(const std::string& payload) : data_(payload) {}

  bool U64(std::uint64_t& value) {
    if (data_.size() - at_ < 8) return false;
    value = 0;
    for (int i = 0; i < 8; ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data_[at_ + i])) << (8 * i);
    }
    at_ += 8;
    return true;
  }
  bool U32(std::uint32_t& value) {
    std::uint64_t wide = 0;
    if (!U64(wide) || wide > 0xFFFFFFFFu) return false;
    value = static_cast<std::uint32_t>(wide);
    return true;
  }
  bool Bytes(std::string& value) {
    std::uint64_t size = 0;
    if (!U64(size) || size > data_.size() - at_) return false;
    value.assign(data_, at_, size);
    at_ += size;
    return true;
  }
  bool Tag(char tag) {
    if (at_ >= data_.size() || data_[at_] != tag) return false;
    ++at_;
    return true;
  }
  bool Identity(FileIdentity& identity) {
    std::uint64_t modified = 0;
    if (!U64(identity.Device) || !U64(identity.Inode) || !U64(identity.Size) || !U64(modified) ||
        !U32(identity.Mode) || !U32(identity.Owner) || !U32(identity.Group)) {
      return false;
    }
    identity.ModifiedNs = static_cast<std::int64_t>(modified);
    return true;
  }
  bool AtEnd() const { return at_ == data_.size(); }

 private:
  const std::string& data_;
  std::size_t at_ = 0;
};

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  std::uint32_t c = 0xFFFFFFFFu;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string Frame(const std::string& payload) {
  std::string out;
  out.reserve(payload.size() + 8);
  PutU32(out, static_cast<std::uint32_t>(payload.size()));
  PutU32(out, Crc32(payload.data(), payload.size()));
  out += payload;
  return out;
}

namespace {

// Whether a whole record starts at `at`: a payload that fits, is not empty (no record
// is; zeros, which a crash may leave at a file's end, would read as empty ones), and
// matches its checksum. `budget` bounds the bytes checksummed while looking for one.
bool WholeRecordAt(const unsigned char* bytes, std::size_t size, std::size_t at,
                   std::uint32_t& length, std::uint64_t& budget) {
  if (size - at < 8) return false;
  length = GetU32(bytes + at);
  if (length == 0 || length > kMaxPayload || length > size - at - 8) return false;
  if (length > budget) {
    budget = 0;
    return false;
  }
  budget -= length;
  return Crc32(bytes + at + 8, length) == GetU32(bytes + at + 4);
}

// The checksum work spent looking past a record that is not whole for a whole one:
// plenty for any journal's records, bounded for a file made to be expensive.
constexpr std::uint64_t kSearchBudget = std::uint64_t{256} << 20;

}  // namespace

RecordsRead SplitRecords(const std::string& data, std::vector<std::string>& payloads,
                         std::vector<std::string>* beyond) {
  payloads.clear();
  if (beyond != nullptr) beyond->clear();
  RecordsRead read;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t at = 0;
  std::uint32_t length = 0;
  std::uint64_t unbounded = ~std::uint64_t{0};
  while (at < data.size() && WholeRecordAt(bytes, data.size(), at, length, unbounded)) {
    payloads.emplace_back(data, at + 8, length);
    at += 8 + static_cast<std::size_t>(length);
  }
  if (at == data.size()) return read;
  // Not whole at `at`. A crash tears only what was written last: if nothing whole
  // follows, this is such a tail, and what was never durable is simply not there.
  std::uint64_t budget = kSearchBudget;
  for (std::size_t next = at + 1; next + 8 < data.size(); ++next) {
    if (WholeRecordAt(bytes, data.size(), next, length, budget) || budget == 0) {
      read.DamagedRecord = payloads.size() + 1;
      if (beyond != nullptr && budget != 0) {
        // What can still be read after the damage, record by record.
        while (next < data.size() && WholeRecordAt(bytes, data.size(), next, length, unbounded)) {
          beyond->emplace_back(data, next + 8, length);
          next += 8 + static_cast<std::size_t>(length);
        }
      }
      return read;
    }
  }
  read.TornTail = true;
  return read;
}

std::string EncodeHeader(const RunHeader& header) {
  std::string out(1, kHeaderTag);
  PutU64(out, static_cast<std::uint64_t>(header.StartedNs));
  PutBytes(out, header.StartDirectory);
  PutBytes(out, header.FindText);
  PutBytes(out, header.ReplaceText);
  PutBytes(out, header.FileFilter);
  PutU64(out, header.NoRecurse ? 1 : 0);
  // The walk's switches and the matching options follow only when one is on: a run
  // without them writes the header older versions read.
  const MatchOptions& match = header.Match;
  const std::uint64_t switches = (header.RespectGitignore ? kGitignoreSwitch : 0) |
                                 (header.SkipBinary ? kSkipBinarySwitch : 0) |
                                 (match.IgnoreCase ? kIgnoreCaseSwitch : 0) |
                                 (match.PreserveCase ? kPreserveCaseSwitch : 0) |
                                 (match.WholeWords ? kWholeWordsSwitch : 0) |
                                 (match.Regex ? kRegexSwitch : 0);
  if (switches != 0) PutU64(out, switches);
  return out;
}

bool DecodeHeader(const std::string& payload, RunHeader& header) {
  Reader in(payload);
  std::uint64_t started = 0;
  std::uint64_t noRecurse = 0;
  if (!in.Tag(kHeaderTag) || !in.U64(started) || !in.Bytes(header.StartDirectory) ||
      !in.Bytes(header.FindText) || !in.Bytes(header.ReplaceText) || !in.Bytes(header.FileFilter) ||
      !in.U64(noRecurse) || noRecurse > 1) {
    return false;
  }
  // Written only when one is on: a field of none is no header this program wrote.
  std::uint64_t switches = 0;
  if (!in.AtEnd() && (!in.U64(switches) || switches == 0 || (switches & ~kKnownSwitches) != 0 ||
                      !in.AtEnd())) {
    return false;
  }
  header.StartedNs = static_cast<std::int64_t>(started);
  header.NoRecurse = noRecurse == 1;
  header.RespectGitignore = (switches & kGitignoreSwitch) != 0;
  header.SkipBinary = (switches & kSkipBinarySwitch) != 0;
  header.Match.IgnoreCase = (switches & kIgnoreCaseSwitch) != 0;
  header.Match.PreserveCase = (switches & kPreserveCaseSwitch) != 0;
  header.Match.WholeWords = (switches & kWholeWordsSwitch) != 0;
  header.Match.Regex = (switches & kRegexSwitch) != 0;
  return true;
}

std::string EncodeEntry(const JournalEntry& entry) {
  std::string out(1, kEntryTag);
  PutBytes(out, entry.Path);
  PutBytes(out, entry.KeptName);
  PutU64(out, entry.KeptByLink ? 1 : 0);
  PutIdentity(out, entry.Original);
  PutIdentity(out, entry.Placed);
  if (entry.KeptKnown) PutIdentity(out, entry.Kept);
  return out;
}

bool DecodeEntry(const std::string& payload, JournalEntry& entry) {
  Reader in(payload);
  std::uint64_t byLink = 0;
  if (!in.Tag(kEntryTag) || !in.Bytes(entry.Path) || !in.Bytes(entry.KeptName) || !in.U64(byLink) ||
      byLink > 1 || !in.Identity(entry.Original) || !in.Identity(entry.Placed)) {
    return false;
  }
  // The kept copy's identity follows in entries written since undo checks it.
  entry.KeptKnown = !in.AtEnd();
  if (entry.KeptKnown && (byLink == 1 || !in.Identity(entry.Kept))) return false;
  if (!in.AtEnd()) return false;
  // A kept name is one of ours, never a path that leads out of the run's folder.
  if (entry.KeptName.empty() || entry.KeptName.find('/') != std::string::npos ||
      entry.KeptName[0] == '.' || entry.Path.empty() || entry.Path[0] != '/') {
    return false;
  }
  entry.KeptByLink = byLink == 1;
  return true;
}

std::string EncodeWithdrawal(const std::string& keptName) {
  std::string out(1, kWithdrawTag);
  PutBytes(out, keptName);
  return out;
}

bool DecodeWithdrawal(const std::string& payload, std::string& keptName) {
  Reader in(payload);
  return in.Tag(kWithdrawTag) && in.Bytes(keptName) && in.AtEnd() && !keptName.empty();
}

std::string EncodeDone(std::uint64_t index) {
  std::string out(1, kDoneTag);
  PutU64(out, index);
  return out;
}

bool DecodeDone(const std::string& payload, std::uint64_t& index) {
  Reader in(payload);
  return in.Tag(kDoneTag) && in.U64(index) && in.AtEnd();
}

std::set<std::uint64_t> ReadDoneFiles(int folderFd) {
  std::set<std::uint64_t> done;
  std::string data;
  if (ReadJournalFile(folderFd, kDoneName, data)) return done;
  std::vector<std::string> records;
  SplitRecords(data, records);
  for (const std::string& record : records) {
    std::uint64_t index = 0;
    if (DecodeDone(record, index)) done.insert(index);
  }
  return done;
}

std::string EncodeRestore(const RestoreRecord& restore) {
  std::string out(1, kRestoreTag);
  PutU64(out, restore.Index);
  PutIdentity(out, restore.Restored);
  PutBytes(out, restore.WorkName);
  return out;
}

bool DecodeRestore(const std::string& payload, RestoreRecord& restore) {
  Reader in(payload);
  return in.Tag(kRestoreTag) && in.U64(restore.Index) && in.Identity(restore.Restored) &&
         in.Bytes(restore.WorkName) && in.AtEnd() && !restore.WorkName.empty() &&
         restore.WorkName.find('/') == std::string::npos;
}

std::string EncodeSummary(const RunSummary& summary) {
  std::string out(1, kSummaryTag);
  PutU64(out, summary.FilesChanged);
  PutU64(out, summary.Usage);
  PutU64(out, static_cast<std::uint64_t>(summary.FolderModifiedNs));
  PutU64(out, summary.EntriesSize);
  PutU64(out, static_cast<std::uint64_t>(summary.EntriesModifiedNs));
  return out;
}

bool DecodeSummary(const std::string& payload, RunSummary& summary) {
  Reader in(payload);
  std::uint64_t modified = 0;
  std::uint64_t entriesModified = 0;
  if (!in.Tag(kSummaryTag) || !in.U64(summary.FilesChanged) || !in.U64(summary.Usage) ||
      !in.U64(modified) || !in.U64(summary.EntriesSize) || !in.U64(entriesModified) ||
      !in.AtEnd()) {
    return false;
  }
  summary.FolderModifiedNs = static_cast<std::int64_t>(modified);
  summary.EntriesModifiedNs = static_cast<std::int64_t>(entriesModified);
  // A run folder with a summary holds a file at the least; no time is before the epoch.
  return summary.FilesChanged > 0 && summary.FolderModifiedNs > 0;
}

Failure ReadJournalFile(int folderFd, const char* name, std::string& data) {
  data.clear();
  // Whatever lies under the name, nothing blocks and no link is followed: a FIFO or a
  // device planted there is refused without a read, and so is a file of another user.
  const int fd = openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? Failure(FailureKind::NotJournalFile) : Failure::Of(errno);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    return Failure::Of(error);
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(fd);
    return Failure(FailureKind::NotJournalFile);
  }
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t got = ReadSome(fd, buffer, sizeof buffer);
    if (got < 0) {
      const int error = errno;
      close(fd);
      return Failure::Of(error);
    }
    if (got == 0) break;
    data.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
  }
  close(fd);
  return {};
}

}  // namespace quillfen

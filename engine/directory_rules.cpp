#include "engine/directory_rules.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <cstring>

#include "base/journal_root.h"
#include "base/path.h"
#include "filters/wildcard.h"

namespace quillfen {
namespace {

struct PseudoType {
  unsigned long Magic;  // statfs f_type
  const char* Name;
};

// File systems whose files are the kernel's state, not data: reading them can block
// (/proc/kmsg), consume what another program waits for, or act on hardware.
constexpr PseudoType kPseudoTypes[] = {
    {0x9fa0, "proc"},           {0x62656572, "sysfs"},      {0x64626720, "debugfs"},
    {0x74726163, "tracefs"},    {0x73636673, "securityfs"}, {0x27e0eb, "cgroup"},
    {0x63677270, "cgroup2"},    {0x1cd1, "devpts"},         {0x62656570, "configfs"},
    {0xcafe4a11, "bpf"},        {0x6165676c, "pstore"},     {0xde5e81e4, "efivarfs"},
    {0xf97cff8c, "selinuxfs"},  {0x43415d53, "smackfs"},    {0x42494e4d, "binfmt_misc"},
    {0x65735543, "fusectl"},    {0x19800202, "mqueue"},     {0x6e736673, "nsfs"},
    {0x67596969, "rpc_pipefs"}, {0x6e667364, "nfsd"},       {0x7655821, "resctrl"},
    {0x6c6f6f70, "binderfs"},   {0x9fa1, "openpromfs"},     {0x9fa2, "usbdevfs"},
};

// The real path of `path`, or empty.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string result = real;
  std::free(real);
  return result;
}

}  // namespace

bool IsVersionControlName(const char* name) {
  for (const char* record : {".git", ".hg", ".svn", ".bzr", "_darcs", "CVS"}) {
    if (std::strcmp(name, record) == 0) return true;
  }
  return false;
}

std::string JournalFolder() {
  // The folder above the journal's root ("quillfen/runs/"): all that the journal keeps.
  std::string root = DefaultJournalRoot();
  while (!root.empty() && root.back() == '/') root.pop_back();
  const std::size_t slash = root.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : root.substr(0, slash);
}

const char* PseudoFileSystemOf(int fd) {
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return nullptr;
  const auto magic = static_cast<unsigned long>(info.f_type) & 0xffffffffUL;
  for (const PseudoType& type : kPseudoTypes) {
    if (type.Magic == magic) return type.Name;
  }
  return nullptr;
}

ProtectedFolder FindProtectedFolder(const std::string& startDirectory) {
  const std::string real = RealPath(startDirectory);
  if (real.empty()) return {};
  // Each component of the real path, from the root down: the first record found is the
  // folder to name.
  std::size_t begin = 1;
  while (begin < real.size()) {
    std::size_t end = real.find('/', begin);
    if (end == std::string::npos) end = real.size();
    if (IsVersionControlName(real.substr(begin, end - begin).c_str())) {
      return {ProtectedFolder::Kind::VersionControl, real.substr(0, end)};
    }
    begin = end + 1;
  }
  const std::string journal = RealPath(JournalFolder());
  if (!journal.empty() &&
      (real == journal || real.compare(0, journal.size() + 1, journal + "/") == 0)) {
    return {ProtectedFolder::Kind::Journal, journal};
  }
  return {};
}

DirectoryRules::DirectoryRules(const RunRequest& request) {
  for (const std::string& pattern : request.ExcludedDirectories) {
    LowerAsciiInto(pattern.c_str(), excluded_.emplace_back());
  }
  journal_ = JournalFolder();
  journalName_ = journal_.substr(journal_.rfind('/') + 1);
  struct stat st;
  if (!journal_.empty() && stat(journal_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    journalKnown_ = true;
    journalDevice_ = st.st_dev;
    journalInode_ = st.st_ino;
  }
}

bool DirectoryRules::PassesOverName(const char* name, std::string& scratch) const {
  if (IsVersionControlName(name)) return true;
  if (excluded_.empty()) return false;
  LowerAsciiInto(name, scratch);
  for (const std::string& pattern : excluded_) {
    if (MatchPattern(pattern.c_str(), scratch.c_str())) return true;
  }
  return false;
}

bool DirectoryRules::PassesOverIdentity(dev_t device, ino_t inode, const char* name) const {
  if (journalKnown_) return device == journalDevice_ && inode == journalInode_;
  // No journal folder when the walk began: the first run may make it meanwhile.
  if (journal_.empty() || journalName_ != name) return false;
  struct stat st;
  return stat(journal_.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace quillfen

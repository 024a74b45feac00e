#include "settings/settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "ini/profile.h"

namespace quillfen {
namespace {

constexpr const char* kSection = "Init";
constexpr const char* kEditorPathKey = "NotePad";
constexpr const char* kFiltersKey = "Filters";

struct UndoKey {
  const char* Name;
  std::uint64_t UndoSettings::*Value;
  std::uint64_t Max;
};
const UndoKey kUndoKeys[] = {
    {"KeepDays", &UndoSettings::KeepDays, 36500},
    {"KeepRuns", &UndoSettings::KeepRuns, 1000000},
    {"KeepPercentOfFree", &UndoSettings::KeepPercentOfFree, 100},
    {"KeepBytes", &UndoSettings::KeepBytes, UINT64_MAX},
};

// A plain decimal number, no sign, no spaces inside, at most `max`.
bool ReadNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  if (number > max) return false;
  value = number;
  return true;
}

bool IsTrustedOwner(const struct stat& status) {
  return status.st_uid == geteuid() || status.st_uid == 0;
}

// The file decides which program a double-click starts, and a save writes through it,
// while the current directory or a PATH directory may be shared with others: a file
// that someone else planted there (owned by neither this user nor root) is not taken,
// and neither is one reached through a symbolic link of someone else's, anywhere along
// the path: such a link could point a root's save at any file of root's. The path is
// followed one name at a time, as the system would follow it, looking at each link
// itself before going where it points.
bool IsUsableSettingsFile(const std::string& path) {
  constexpr int kMaxLinks = 40;   // the system's own limit on links in one lookup
  std::vector<std::string> rest;  // the names still to follow, the next one last
  const auto pushNames = [&rest](std::string_view text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) names.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
    rest.insert(rest.end(), names.rbegin(), names.rend());
  };
  std::string resolved = path.starts_with('/') ? "" : ".";  // never ends with '/'
  pushNames(path);
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.back());
    rest.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      // `resolved` holds no link, so going up is taking off its last name; above a
      // relative start the ".." stays, and above "/" is "/".
      const std::size_t slash = resolved.rfind('/');
      if (slash != std::string::npos && resolved.compare(slash + 1, std::string::npos, "..") != 0) {
        resolved.erase(slash);
      } else if (!resolved.empty()) {
        resolved += "/..";
      }
      continue;
    }
    const std::string next = resolved + "/" + name;
    struct stat status;
    if (lstat(next.c_str(), &status) != 0) return false;
    if (!S_ISLNK(status.st_mode)) {
      resolved = next;
      continue;
    }
    if (!IsTrustedOwner(status) || ++links > kMaxLinks) return false;
    std::string target(4096, '\0');
    const ssize_t length = readlink(next.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(length));
    if (target.starts_with('/')) resolved.clear();
    pushNames(target);
  }
  struct stat status;
  return stat(resolved.empty() ? "/" : resolved.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         IsTrustedOwner(status);
}

// Makes `directory` and any missing parents, private to the user as configuration
// directories are meant to be. Failure shows later as a failed save.
void MakeDirectories(const std::string& directory) {
  if (directory.empty()) return;
  struct stat status;
  if (stat(directory.c_str(), &status) == 0) return;
  const std::string parent = DirectoryOf(directory);
  if (parent != directory) MakeDirectories(parent);
  mkdir(directory.c_str(), 0700);
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

class FilterList final : public FilterEntries {
 public:
  explicit FilterList(std::vector<std::string>& patterns) : patterns_(patterns) {}
  void Clear() override { patterns_.clear(); }
  void Add(std::string_view pattern) override { patterns_.emplace_back(pattern); }

 private:
  std::vector<std::string>& patterns_;
};

}  // namespace

SearchPlaces SystemSearchPlaces() {
  SearchPlaces places;
  std::string exe(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size());
  if (length > 0 && static_cast<std::size_t>(length) < exe.size()) {
    exe.resize(static_cast<std::size_t>(length));
    places.ProgramDirectory = DirectoryOf(exe);
  }
  if (char* cwd = getcwd(nullptr, 0)) {
    places.CurrentDirectory = cwd;
    std::free(cwd);
  }
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    places.ConfigDirectory = config;
  } else if (const std::string home = HomeDirectory(); !home.empty()) {
    places.ConfigDirectory = JoinPath(home, ".config");
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // An empty entry means the current directory, which is looked in already.
      if (!entry.empty()) places.PathDirectories.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return places;
}

namespace {
// True when `a` and `b` name the same directory (so a current directory that is the
// configuration directory counts as the configuration directory).
bool SameDirectory(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
}  // namespace

LocatedSettings LocateSettings(const SearchPlaces& places) {
  struct Place {
    const std::string* Directory;
    bool Chosen;  // the program's own directory and the configuration directory
  };
  std::vector<Place> directories = {{&places.ProgramDirectory, true},
                                    {&places.CurrentDirectory, false},
                                    {&places.ConfigDirectory, true}};
  for (const std::string& directory : places.PathDirectories)
    directories.push_back({&directory, false});
  for (const Place& place : directories) {
    if (place.Directory->empty()) continue;
    const std::string candidate = JoinPath(*place.Directory, kSettingsFileName);
    if (!IsUsableSettingsFile(candidate)) continue;
    const bool outside = !place.Chosen &&
                         !SameDirectory(*place.Directory, places.ConfigDirectory) &&
                         !SameDirectory(*place.Directory, places.ProgramDirectory);
    return {candidate, outside};
  }
  if (places.ConfigDirectory.empty()) return {};
  return {JoinPath(places.ConfigDirectory, kSettingsFileName), false};
}

std::string LocateSettingsFile(const SearchPlaces& places) {
  return LocateSettings(places).Path;
}

Settings LoadSettings(const SearchPlaces& places) {
  const TProfile profile(kSection, LocateSettingsFile(places));
  Settings settings;
  settings.EditorPath = profile.GetString(kEditorPathKey, kDefaultEditorPath, kEditorPathSize);
  settings.Filters = profile.GetString(kFiltersKey, kDefaultFilters, kFiltersSize);
  return settings;
}

UndoSettings LoadUndoSettings(const SearchPlaces& places) {
  const TProfile profile(kUndoSection, LocateSettingsFile(places));
  UndoSettings undo;
  for (const UndoKey& key : kUndoKeys) {
    std::uint64_t value = 0;
    if (ReadNumber(profile.GetString(key.Name, "", 64), key.Max, value)) undo.*key.Value = value;
  }
  return undo;
}

void SaveSettings(const Settings& settings, const SearchPlaces& places) {
  const std::string path = LocateSettingsFile(places);
  if (path.empty()) return;
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 && errno == ENOENT) MakeDirectories(DirectoryOf(path));
  TProfile profile(kSection, path);
  profile.WriteString(kEditorPathKey, settings.EditorPath);
  profile.WriteString(kFiltersKey, settings.Filters);
  profile.Flush();  // a failed save is not reported; the old file is kept as it was
}

namespace {
struct ReviewKey {
  const char* Name;
  bool ReviewSettings::*Value;
};
const ReviewKey kReviewKeys[] = {
    {"MatchCase", &ReviewSettings::MatchCase},
    {"WholeWords", &ReviewSettings::WholeWords},
    {"PreserveCase", &ReviewSettings::PreserveCase},
    {"RegularExpression", &ReviewSettings::RegularExpression},
    {"RespectGitignore", &ReviewSettings::RespectGitignore},
    {"SkipBinary", &ReviewSettings::SkipBinary},
};
}  // namespace

ReviewSettings LoadReviewSettings(const SearchPlaces& places) {
  const TProfile profile(kReviewSection, LocateSettingsFile(places));
  ReviewSettings review;
  for (const ReviewKey& key : kReviewKeys) {
    const std::string value = profile.GetString(key.Name, "", 8);
    if (value == "1") review.*key.Value = true;
    if (value == "0") review.*key.Value = false;
  }
  return review;
}

void SaveReviewSettings(const ReviewSettings& review, const SearchPlaces& places) {
  const std::string path = LocateSettingsFile(places);
  if (path.empty()) return;
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 && errno == ENOENT) MakeDirectories(DirectoryOf(path));
  TProfile profile(kReviewSection, path);
  for (const ReviewKey& key : kReviewKeys) profile.WriteString(key.Name, review.*key.Value ? "1" : "0");
  profile.Flush();
}

void SplitFilters(std::string_view filters, FilterEntries& entries) {
  entries.Clear();
  filters = filters.substr(0, filters.find('\0'));
  std::size_t position = 0;
  while (position < filters.size()) {
    // A pattern's first character is never its terminator. A last pattern without a
    // terminator (a hand-edited value, or one cut at the read limit) is taken as it is.
    std::size_t end = filters.find(';', position + 1);
    if (end == std::string_view::npos) end = filters.size();
    entries.Add(filters.substr(position, end - position));
    position = end + 1;
  }
}

std::vector<std::string> SplitFilters(std::string_view filters) {
  std::vector<std::string> patterns;
  FilterList list(patterns);
  SplitFilters(filters, list);
  return patterns;
}

std::string JoinFilters(const std::vector<std::string>& entries) {
  std::string filters;
  for (const std::string& entry : entries) {
    filters += entry;
    filters += ';';
  }
  return filters;
}

}  // namespace quillfen

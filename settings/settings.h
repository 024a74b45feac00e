// The settings kept between runs, and the filter list string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

inline constexpr std::size_t kEditorPathSize = 255;    // holds at most 254 bytes
inline constexpr std::size_t kFiltersSize = 4095;      // as read: at most 4094 bytes
inline constexpr std::size_t kFiltersCapacity = 4096;  // joined: at most 4095 bytes
inline constexpr const char* kSettingsFileName = "Quillfen.ini";
inline constexpr const char* kDefaultEditorPath = "/usr/bin/xdg-open";
inline constexpr const char* kDefaultFilters = "*;*.txt;*.htm*;";

// How much the undo journal keeps, section "Undo": at the end of each replace run older
// runs are dropped beyond these. Only read here: neither front end writes them, so a
// person's own values stay as they typed them. A value that is not a plain decimal
// number within its range reads as its default.
inline constexpr const char* kUndoSection = "Undo";
struct UndoSettings {
  std::uint64_t KeepDays = 30;                       // key "KeepDays", at most 36500
  std::uint64_t KeepRuns = 20;                       // key "KeepRuns", at most 1000000
  std::uint64_t KeepPercentOfFree = 10;              // key "KeepPercentOfFree", 0 to 100
  std::uint64_t KeepBytes = std::uint64_t{4} << 30;  // key "KeepBytes"
  bool operator==(const UndoSettings&) const = default;
};

// The review window's check boxes, section "Review", each key "1" or "0" (a value that
// is neither reads as the box's default). Written only by the review window.
inline constexpr const char* kReviewSection = "Review";
struct ReviewSettings {
  bool MatchCase = true;          // key "MatchCase"
  bool WholeWords = false;        // key "WholeWords"
  bool PreserveCase = false;      // key "PreserveCase"
  bool RegularExpression = false; // key "RegularExpression"
  bool RespectGitignore = false;  // key "RespectGitignore"
  bool SkipBinary = false;        // key "SkipBinary"
  bool operator==(const ReviewSettings&) const = default;
};

struct Settings {
  std::string EditorPath = kDefaultEditorPath;  // key "NotePad"
  std::string Filters = kDefaultFilters;        // key "Filters"
};

// Where "Quillfen.ini" is looked for, in order; filled from the system by
// SystemSearchPlaces(), or by hand in tests.
struct SearchPlaces {
  std::string ProgramDirectory;  // the directory of /proc/self/exe
  std::string CurrentDirectory;
  // $XDG_CONFIG_HOME when absolute, else ~/.config; a new file goes here.
  std::string ConfigDirectory;
  std::vector<std::string> PathDirectories;  // each non-empty entry of PATH
};
SearchPlaces SystemSearchPlaces();

// The first settings file along `places` (a regular file, or a link to one, owned by the
// user or by root, and reached only through links owned by the user or by root; empty
// entries are passed over), else the one to create in the configuration directory (""
// if there is none either).
std::string LocateSettingsFile(const SearchPlaces& places);

// The same lookup, also telling whether the file found lies in a place the user did not
// choose for settings: the current directory or a directory of PATH, neither being the
// configuration directory or the program's own. Such a file came with a folder, so the
// editor it names starts only once the user has confirmed it. A file to create is never
// outside.
struct LocatedSettings {
  std::string Path;
  bool Outside = false;
};
LocatedSettings LocateSettings(const SearchPlaces& places);

// Looks the file up afresh, section "Init". Never fails: whatever cannot be read falls
// back to the defaults; values are cut to 254 and 4094 bytes at a character boundary.
Settings LoadSettings(const SearchPlaces& places = SystemSearchPlaces());

// Looks the file up afresh, section "Undo"; never fails, as LoadSettings. Both front
// ends read it at the end of each replace run; neither writes it.
UndoSettings LoadUndoSettings(const SearchPlaces& places = SystemSearchPlaces());

// Looks the file up afresh and writes both keys of "Init" (an empty value as "Key=");
// every other section, "Undo" included, stays as it was. A new file gets its
// directories made as needed. A failed save is not reported and leaves the old
// file exactly as it was.
void SaveSettings(const Settings& settings, const SearchPlaces& places = SystemSearchPlaces());

// Looks the file up afresh, section "Review"; never fails, as LoadSettings.
ReviewSettings LoadReviewSettings(const SearchPlaces& places = SystemSearchPlaces());
// Looks the file up afresh and writes every key of "Review"; every other section stays as
// it was. A failed save is not reported, as SaveSettings.
void SaveReviewSettings(const ReviewSettings& review,
                        const SearchPlaces& places = SystemSearchPlaces());

// Something that takes filter entries: the main window's combo box, or a plain list.
class FilterEntries {
 public:
  virtual ~FilterEntries() = default;
  virtual void Clear() = 0;
  virtual void Add(std::string_view pattern) = 0;
};

// Empties `entries`, then adds each pattern of `filters` in order. A pattern's first
// byte is never its terminator (so "*;;*.txt;" gives "*" and ";*.txt"); an unterminated
// last pattern is taken as a last pattern; a NUL byte ends `filters`.
void SplitFilters(std::string_view filters, FilterEntries& entries);
std::vector<std::string> SplitFilters(std::string_view filters);

// Each entry followed by ';', verbatim, with no limit: keeping the result within
// kFiltersCapacity - 1 bytes is the caller's choice to make (refuse, or drop entries).
std::string JoinFilters(const std::vector<std::string>& entries);

}  // namespace quillfen

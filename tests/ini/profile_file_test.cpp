// TProfile on real files: damaged and hostile files, and the atomic save.
#include "ini/profile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace quillfen {
namespace {

using namespace std::string_literals;
using test::ListDirectory;
using test::ReadFile;
using test::StatOf;
using test::TempDir;
using test::WriteFile;
using Names = std::vector<std::string>;

const std::string kDefaultEditor = "/usr/bin/xdg-open";
const std::string kDefaultFilters = "*;*.txt;*.htm*;";

// The section is not passed here because the profile got it in its constructor. A missing key
// gives kDefaultEditor, so the tests can tell "not found" from every editor they write to a file.
std::string ReadEditor(const TProfile& profile) {
  return profile.GetString("NotePad", kDefaultEditor, 255);
}
std::string ReadFilters(const TProfile& profile) {
  // 4095 allows 4094 bytes, which is why the 900 KB values below come back as 4094 letters.
  return profile.GetString("Filters", kDefaultFilters, 4095);
}

// The same bytes every run: a small linear congruential generator.
std::string Garbage(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    // Unsigned arithmetic wraps around by definition, so the sequence is the same on every
    // platform with 32-bit unsigned, and expected results can be fixed for a given seed.
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23. In a generator of this kind the low bits repeat quickly: the lowest
    // byte alone would start over after 256 steps.
    c = static_cast<char>(seed >> 16);
  }
  return bytes;
}

struct HostileCase {
  const char* name;
  std::string file;
  // Tells how the load went: Read when the whole file was taken, Partial when it is longer than
  // kMaxProfileBytes and only its beginning counts.
  ProfileSource source;
  std::string editor;
  std::string filters;
};

// A function rather than a table at namespace scope, because the rows add up to many megabytes
// that are needed by one test only.
std::vector<HostileCase> HostileCases() {
  // 36 bytes long. The rows that fill a file up to the cap subtract this length, so they stay
  // exact when the text changes.
  const std::string settings = "[Init]\nNotePad=/bin/ed\nFilters=*.c;\n";
  // The row about the cut line is built to the byte. Its first two lines take 23 bytes, then come
  // cap - 32 semicolons and a newline, which makes cap - 8. "Filters=" fills the last eight, so
  // the cap falls right before the value. If that line were kept, Filters would read as empty;
  // dropping the incomplete line gives the default instead. Changing the text in front means
  // adjusting the 32.
  const std::size_t cap = kMaxProfileBytes;
  return {
      {"NUL bytes everywhere", "\0\0[Init]\0\n\0NotePad=\0\n[Init]\nFilters=*.c;\0\0\n"s,
       ProfileSource::Read, kDefaultEditor, "*.c;"},
      {"no final newline", "[Init]\nNotePad=/bin/ed\nFilters=*.c;", ProfileSource::Read, "/bin/ed",
       "*.c;"},
      {"invalid UTF-8 in names and values",
       "[\xFF\xFE]\nNotePad=/x\n[Init]\n\xC0\x80=1\nNotePad=/\xC3\x28\xA0\xA1\nFilters=\xF8;\n",
       ProfileSource::Read, "/\xC3\x28\xA0\xA1", "\xF8;"},
      {"a line of 900 KB within the cap",
       "[Init]\nFilters=" + std::string(900 << 10, 'f') + "\nNotePad=/bin/ed\n",
       ProfileSource::Read, "/bin/ed", std::string(4094, 'f')},
      {"two lines of 900 KB: the cap falls in the second",
       "[Init]\nFilters=" + std::string(900 << 10, 'f') + "\nJunk=" + std::string(900 << 10, 'j') +
           "\nNotePad=/bin/ed\n",
       ProfileSource::Partial, kDefaultEditor, std::string(4094, 'f')},
      {"a line of 3 MiB before the settings",
       "[Init]\nJunk=" + std::string(3 << 20, 'j') + "\n" + settings, ProfileSource::Partial,
       kDefaultEditor, kDefaultFilters},
      {"settings before a line of 3 MiB", settings + "Junk=" + std::string(3 << 20, 'j'),
       ProfileSource::Partial, "/bin/ed", "*.c;"},
      {"exactly the cap is read whole",
       settings + std::string(cap - settings.size() - 1, ';') + "\n", ProfileSource::Read,
       "/bin/ed", "*.c;"},
      {"the line that the cap cuts is dropped",
       "[Init]\nNotePad=/bin/ed\n" + std::string(cap - 32, ';') + "\nFilters=abcdefghijklmnopqrst",
       ProfileSource::Partial, "/bin/ed", kDefaultFilters},
      {"random bytes", Garbage(64 << 10, 7), ProfileSource::Read, kDefaultEditor, kDefaultFilters},
      {"random bytes after the settings", settings + Garbage(64 << 10, 11), ProfileSource::Read,
       "/bin/ed", "*.c;"},
      {"a million blank lines before the settings",
       std::string(cap - settings.size(), '\n') + settings, ProfileSource::Read, "/bin/ed", "*.c;"},
      {"CR only line ends make one line", "[Init]\rNotePad=/bin/ed\r", ProfileSource::Read,
       kDefaultEditor, kDefaultFilters},
  };
}

TEST(TProfileHostile, ReadsWhatCanBeReadAndFallsBackForTheRest) {
  TempDir dir;
  // The loop keeps the returned vector alive until it ends, so the references to its rows stay
  // valid.
  for (const HostileCase& row : HostileCases()) {
    const std::string path = dir / "Quillfen.ini";
    // Every row writes to the same path, so the file must be replaced completely, or the end of a
    // longer earlier row would remain.
    WriteFile(path, row.file);
    const TProfile profile("Init", path);
    EXPECT_EQ(profile.Source(), row.source) << "case: " << row.name;
    EXPECT_EQ(ReadEditor(profile), row.editor) << "case: " << row.name;
    EXPECT_EQ(ReadFilters(profile), row.filters) << "case: " << row.name;
  }
}

TEST(TProfileHostile, RandomFilesNeverGiveMoreThanTheSizeAllows) {
  TempDir dir;
  const std::string path = dir / "Quillfen.ini";
  // The seeds are fixed, so a failing seed named in the message can be run again with the same
  // bytes.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    // Few distinct bytes, so that headers, keys and line ends actually occur.
    std::string bytes = Garbage(4096, seed);
    // The literal ends in a written \0 and the compiler adds its own terminator. Taking 1 off
    // sizeof drops only the latter, so NUL stays among the 23 bytes to choose from.
    const char alphabet[] = "[]=\n\r;\"' InitNotePad\xC3\xA9\0";
    // Where char is signed, a byte above 127 would be negative and so could the index; the cast
    // prevents that.
    for (char& c : bytes) c = alphabet[static_cast<unsigned char>(c) % (sizeof alphabet - 1)];
    WriteFile(path, bytes);
    const TProfile profile("Init", path);
    // The default is empty, so a long result could only come from the file.
    EXPECT_LE(profile.GetString("NotePad", "", 255).size(), 254u) << "seed " << seed;
    // A one-letter key turns up in such text far more often than the full word NotePad, so this is
    // the check that is likely to meet real values.
    EXPECT_LE(profile.GetString("n", "", 8).size(), 7u) << "seed " << seed;
  }
}

TEST(TProfileHostile, FileOfHundredsOfMegabytesIsReadToTheCapAndNeverSavedOver) {
  TempDir dir;
  const std::string path = dir / "Quillfen.ini";
  WriteFile(path, "[Init]\nNotePad=/bin/ed\n");
  // The added NUL bytes form one line that runs from byte 23 past the cap. It is dropped as
  // incomplete, and the settings before it remain readable.
  ASSERT_EQ(truncate(path.c_str(), off_t{300} << 20), 0);  // sparse: NUL bytes to the end
  const struct stat before = StatOf(path);

  TProfile profile("Init", path);
  EXPECT_EQ(profile.Source(), ProfileSource::Partial);
  EXPECT_EQ(ReadEditor(profile), "/bin/ed");
  EXPECT_EQ(ReadFilters(profile), kDefaultFilters);
  // Changes only the profile in memory; Flush is the step that would touch the file.
  profile.WriteString("NotePad", "/bin/vi");
  // Refused because the profile holds only the start of the file: saving it would throw away
  // everything behind the cap.
  EXPECT_FALSE(profile.Flush());

  const struct stat after = StatOf(path);
  EXPECT_EQ(after.st_size, before.st_size);
  // The inode number would change if a new file had taken the name; size and time would show a
  // write in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // Filled with '?' so that a short read cannot pass for the expected text. 24 bytes are the two
  // lines and the first NUL after them.
  std::string head(24, '?');
  std::ifstream(path, std::ios::binary).read(head.data(), 24);
  EXPECT_EQ(head, "[Init]\nNotePad=/bin/ed\n\0"s);
  EXPECT_EQ(ListDirectory(dir.Path()), Names{"Quillfen.ini"});
}

TEST(TProfileHostile, SaveThatCouldNotBeReadBackIsRefused) {
  TempDir dir;
  const std::string path = dir / "Quillfen.ini";
  // 12 bytes, cap - 100 letters and a newline make cap - 87, so the file can still be read whole.
  // The Filters line added below takes 8 + 4000 + 1 bytes and brings the text to cap + 3922, which
  // the next load could only read in part.
  const std::string before = "[Init]\nJunk=" + std::string(kMaxProfileBytes - 100, 'j') + "\n";
  WriteFile(path, before);
  TProfile profile("Init", path);
  // Makes sure that the later refusal comes from the size of the new text and not from a partial
  // load.
  ASSERT_EQ(profile.Source(), ProfileSource::Read);
  profile.WriteString("Filters", std::string(4000, 'f'));
  EXPECT_FALSE(profile.Flush());
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(ListDirectory(dir.Path()), Names{"Quillfen.ini"});
}

TEST(TProfileHostile, TensOfThousandsOfDuplicatesAreDroppedByOneSave) {
  TempDir dir;
  const std::string path = dir / "Quillfen.ini";
  // Each added line is 13 bytes, so the file stays below the cap and is read whole, which a save
  // requires. With this many lines, a removal that moved all the remaining ones for each duplicate
  // would take quadratic time.
  std::string file = "[Init]\n";
  while (file.size() < kMaxProfileBytes - 64) file += "NotePad=/dup\n";
  WriteFile(path, file);
  TProfile profile("Init", path);
  ASSERT_EQ(profile.Source(), ProfileSource::Read);
  profile.WriteString("NotePad", "/new");
  EXPECT_TRUE(profile.Flush());
  EXPECT_EQ(ReadFile(path), "[Init]\nNotePad=/new\n");
}

TEST(TProfileHostile, NonRegularFilesAreNeitherReadNorReplaced) {
  TempDir dir;
  const std::string fifo = dir / "fifo.ini";
  // Nothing ever opens the other end, so an ordinary blocking open for reading would wait forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string directory = dir / "dir.ini";
  test::MakeDirectory(directory);
  const std::string linkToDevice = dir / "zero.ini";
  // The link itself looks harmless, so the file type has to be taken from what it leads to.
  // Reading /dev/zero would never reach an end.
  ASSERT_EQ(symlink("/dev/zero", linkToDevice.c_str()), 0);

  for (const std::string& path : {fifo, directory, linkToDevice}) {
    TProfile profile("Init", path);  // a FIFO opened for reading would block here
    EXPECT_EQ(profile.Source(), ProfileSource::Unusable) << path;
    EXPECT_EQ(ReadEditor(profile), kDefaultEditor) << path;
    profile.WriteString("NotePad", "/bin/ed");
    // A rename would put a regular file in place of the FIFO or the link, so the save must fail
    // before that.
    EXPECT_FALSE(profile.Flush()) << path;
  }
  EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));
  EXPECT_TRUE(S_ISDIR(StatOf(directory).st_mode));
  // StatOf reports on the link itself and not on its target; the link checks in the tests below
  // depend on this too.
  EXPECT_TRUE(S_ISLNK(StatOf(linkToDevice).st_mode));
  EXPECT_EQ(ListDirectory(dir.Path()), (Names{"dir.ini", "fifo.ini", "zero.ini"}));
  EXPECT_EQ(ListDirectory(directory), Names{});
}

TEST(TProfileSave, CreatesAMissingFile) {
  TempDir dir;
  const std::string path = dir / "Quillfen.ini";
  // The mask belongs to the whole process and differs between users. With 022 the mode checked
  // below is predictable, and the old mask is put back right after the save.
  const mode_t oldMask = umask(022);
  TProfile profile("Init", path);
  EXPECT_EQ(profile.Source(), ProfileSource::Missing);
  profile.WriteString("NotePad", "/usr/bin/xdg-open");
  profile.WriteString("Filters", "*;*.txt;*.htm*;");
  EXPECT_TRUE(profile.Flush());
  umask(oldMask);
  EXPECT_EQ(ReadFile(path), "[Init]\nNotePad=/usr/bin/xdg-open\nFilters=*;*.txt;*.htm*;\n");
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0644u);
  EXPECT_EQ(ListDirectory(dir.Path()), Names{"Quillfen.ini"});
}

// Mode 0444 is the telling one: replacing a name needs write permission on the directory, not on
// the file, so even a read-only file can be saved.
TEST(TProfileSave, ReplacesTheFileByRenameAndKeepsItsPermissionBits) {
  for (const mode_t mode : {0600, 0640, 0604, 0444, 0755}) {
    TempDir dir;
    const std::string path = dir / "Quillfen.ini";
    WriteFile(path, "[Init]\r\nNotePad=/old\r\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    const std::string hardLink = dir / "old-name";
    // The second name keeps the old file alive after the save. Its content can then be checked,
    // and its inode number cannot be given to the new file, which would make the comparison below
    // fail by chance.
    ASSERT_EQ(link(path.c_str(), hardLink.c_str()), 0);
    const ino_t oldInode = StatOf(path).st_ino;

    TProfile profile("Init", path);
    profile.WriteString("NotePad", "/new");
    EXPECT_TRUE(profile.Flush()) << std::oct << mode;
    EXPECT_EQ(ReadFile(path), "[Init]\r\nNotePad=/new\r\n") << std::oct << mode;
    EXPECT_EQ(StatOf(path).st_mode & 07777, mode) << std::oct << mode;
    // A new file took the name; the old one was never written in place.
    EXPECT_NE(StatOf(path).st_ino, oldInode) << std::oct << mode;
    EXPECT_EQ(ReadFile(hardLink), "[Init]\r\nNotePad=/old\r\n") << std::oct << mode;
    EXPECT_EQ(ListDirectory(dir.Path()), (Names{"Quillfen.ini", "old-name"})) << std::oct << mode;
  }
}

TEST(TProfileSave, NothingChangedMeansNothingWritten) {
  TempDir dir;
  const std::string path = dir / "Quillfen.ini";
  // The blanks around '=' show whether the line was rewritten, since a written line has none.
  WriteFile(path, "[Init]\nNotePad = /bin/ed\n");
  const struct stat before = StatOf(path);
  TProfile profile("Init", path);
  profile.WriteString("NotePad", "/bin/ed");
  // Having nothing to save counts as success.
  EXPECT_TRUE(profile.Flush());
  const struct stat after = StatOf(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFile(path), "[Init]\nNotePad = /bin/ed\n");
}

TEST(TProfileSave, LinkIsWrittenThroughToItsTargetAndStaysALink) {
  TempDir dir;
  test::MakeDirectory(dir / "home");
  test::MakeDirectory(dir / "dotfiles");
  const std::string target = dir / "dotfiles/real.ini";
  WriteFile(target, "; mine\n[Init]\nNotePad=/old\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // A chain: an absolute link to a relative link to the file.
  const std::string middle = dir / "dotfiles/middle.ini";
  // Relative, so it must be followed from dotfiles, where this link lies, and not from home or the
  // current directory.
  ASSERT_EQ(symlink("real.ini", middle.c_str()), 0);
  const std::string path = dir / "home/Quillfen.ini";
  ASSERT_EQ(symlink(middle.c_str(), path.c_str()), 0);

  TProfile profile("Init", path);
  EXPECT_EQ(ReadEditor(profile), "/old");
  profile.WriteString("NotePad", "/new");
  EXPECT_TRUE(profile.Flush());

  // A rename onto the path as given would have replaced the link with a plain file and left the
  // target with the old text.
  EXPECT_TRUE(S_ISLNK(StatOf(path).st_mode));
  EXPECT_TRUE(S_ISLNK(StatOf(middle).st_mode));
  EXPECT_EQ(std::filesystem::read_symlink(path).string(), middle);
  EXPECT_EQ(std::filesystem::read_symlink(middle).string(), "real.ini");
  EXPECT_EQ(ReadFile(target), "; mine\n[Init]\nNotePad=/new\n");
  EXPECT_EQ(StatOf(target).st_mode & 07777, 0640u);
  // Both directories are listed, because a leftover file could lie beside the link or beside the
  // target.
  EXPECT_EQ(ListDirectory(dir / "home"), Names{"Quillfen.ini"});
  EXPECT_EQ(ListDirectory(dir / "dotfiles"), (Names{"middle.ini", "real.ini"}));
}

TEST(TProfileSave, DanglingLinkGetsItsTargetCreated) {
  TempDir dir;
  const std::string path = dir / "Quillfen.ini";
  ASSERT_EQ(symlink("kept/settings.ini", path.c_str()), 0);
  test::MakeDirectory(dir / "kept");
  TProfile profile("Init", path);
  // A link to nothing counts as a missing file, not an unusable one, and so the save may create
  // the target.
  EXPECT_EQ(profile.Source(), ProfileSource::Missing);
  profile.WriteString("NotePad", "/bin/ed");
  EXPECT_TRUE(profile.Flush());
  EXPECT_TRUE(S_ISLNK(StatOf(path).st_mode));
  EXPECT_EQ(ReadFile(dir / "kept/settings.ini"), "[Init]\nNotePad=/bin/ed\n");
}

// A path without any '/' names a file in the current directory: the new file is made
// there and a relative link from it is followed from there.
TEST(TProfileSave, ABareNameIsSavedInTheCurrentDirectory) {
  TempDir dir;
  test::MakeDirectory(dir / "kept");
  // Back to where the test started, however it ends.
  struct Return {
    // Taken when back is constructed, so back has to be declared before the chdir. It is also
    // declared after dir and therefore destroyed first, which leaves the temporary directory
    // before dir is torn down.
    std::filesystem::path to = std::filesystem::current_path();
    ~Return() { std::filesystem::current_path(to); }
  } back;
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  struct Case {
    const char* name;
    const char* linkTo;  // nullptr: a plain file
    const char* written;
  };
  const Case kCases[] = {
      {"Plain.ini", nullptr, "Plain.ini"},
      {"Linked.ini", "kept/linked.ini", "kept/linked.ini"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    if (row.linkTo != nullptr) {
      ASSERT_EQ(symlink(row.linkTo, row.name), 0);
    }
    TProfile profile("Init", row.name);
    profile.WriteString("NotePad", "/bin/ed");
    EXPECT_TRUE(profile.Flush());
    // Looked up by its path under dir, not by the bare name, to prove where the file really went.
    EXPECT_EQ(ReadFile(dir / row.written), "[Init]\nNotePad=/bin/ed\n");
  }
  EXPECT_EQ(ListDirectory(dir.Path()), (Names{"Linked.ini", "Plain.ini", "kept"}));
  EXPECT_EQ(ListDirectory(dir / "kept"), Names{"linked.ini"});
}

TEST(TProfileSave, FailsWithoutTraceWhereTheLinkCannotBeFollowed) {
  TempDir dir;
  const std::string intoNowhere = dir / "nowhere.ini";
  // The directory of the target does not exist. A save creates a file but no directories, so it
  // has to fail.
  ASSERT_EQ(symlink("missing-dir/settings.ini", intoNowhere.c_str()), 0);
  const std::string loopA = dir / "a.ini";
  const std::string loopB = dir / "b.ini";
  ASSERT_EQ(symlink("b.ini", loopA.c_str()), 0);
  ASSERT_EQ(symlink("a.ini", loopB.c_str()), 0);
  // One entry into the loop is enough, because a.ini and b.ini lead to each other. Following links
  // needs a limit, or this would never return.
  for (const std::string& path : {intoNowhere, loopA}) {
    TProfile profile("Init", path);
    profile.WriteString("NotePad", "/bin/ed");
    EXPECT_FALSE(profile.Flush()) << path;
  }
  EXPECT_EQ(ListDirectory(dir.Path()), (Names{"a.ini", "b.ini", "nowhere.ini"}));
  EXPECT_EQ(std::filesystem::read_symlink(intoNowhere).string(), "missing-dir/settings.ini");
}

TEST(TProfileSave, FailsWhenTheTargetTurnedIntoADirectory) {
  TempDir dir;
  const std::string path = dir / "Quillfen.ini";
  TProfile profile("Init", path);
  profile.WriteString("NotePad", "/bin/ed");
  // Made only after the profile was loaded, when the path was still free. The save therefore
  // cannot rely on what the constructor saw.
  test::MakeDirectory(path);
  EXPECT_FALSE(profile.Flush());
  EXPECT_EQ(ListDirectory(dir.Path()), Names{"Quillfen.ini"});
  EXPECT_EQ(ListDirectory(path), Names{});
}

// Runs the save helper, as user nobody when we are root (root writes into any directory).
int RunSaveHelper(const std::string& helper, const std::string& path, const std::string& key,
                  const std::string& value) {
  // Owns the text that argv points into, so it must not be changed once the pointers have been
  // taken.
  std::vector<std::string> arguments;
  if (geteuid() == 0) {
    arguments = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  }
  arguments.insert(arguments.end(), {helper, path, key, value});
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // execvp finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and buffered output inherited
    // from the test process, and 127 differs from the 0 and 1 that the test expects of the helper.
    _exit(127);
  }
  int status = 0;
  // No exit status is negative, so -1 clearly means that the child was not started, not waited
  // for, or ended by a signal.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(TProfileSave, ReadOnlyDirectoryLeavesTheFileAsItWas) {
  TempDir dir("/tmp");  // where user nobody can reach it, whatever TMPDIR says
  // User nobody needs search permission on this directory to reach the helper and the files below.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  // The helper is copied where an unprivileged user can run it.
  const std::string helper = dir / "profile_save_helper";
  std::filesystem::copy_file(QUILLFEN_SAVE_HELPER, helper);
  ASSERT_EQ(chmod(helper.c_str(), 0755), 0);
  const std::string original = "[Init]\r\nNotePad=/old\r\nFilters=*;\r\n";

  // The same save into a directory the helper may write: proves the helper saves.
  const std::string writable = dir / "writable";
  test::MakeDirectory(writable, 0777);
  WriteFile(writable + "/Quillfen.ini", original);
  ASSERT_EQ(chmod((writable + "/Quillfen.ini").c_str(), 0666), 0);
  EXPECT_EQ(RunSaveHelper(helper, writable + "/Quillfen.ini", "NotePad", "/new"), 0);
  EXPECT_EQ(ReadFile(writable + "/Quillfen.ini"), "[Init]\r\nNotePad=/new\r\nFilters=*;\r\n");

  const std::string readOnly = dir / "read-only";
  test::MakeDirectory(readOnly, 0755);
  const std::string path = readOnly + "/Quillfen.ini";
  WriteFile(path, original);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);  // the file is writable, its directory is not
  // Comes after the file is written, since without root the test could no longer create it. Write
  // permission goes for the owner too, because the helper then runs as the owner.
  ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
  const struct stat before = StatOf(path);

  // Exactly 1 means that the helper ran and its save failed; a helper that did not start would
  // give 127 or another status.
  EXPECT_EQ(RunSaveHelper(helper, path, "NotePad", "/new"), 1);
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_EQ(StatOf(path).st_ino, before.st_ino);
  EXPECT_EQ(ListDirectory(readOnly), Names{"Quillfen.ini"});
}

TEST(TProfileSave, FailedWriteRemovesTheNewFileAndKeepsTheOld) {
  TempDir dir;
  const std::string path = dir / "Quillfen.ini";
  const std::string original = "[Init]\nNotePad=/old\n";
  WriteFile(path, original);
  // A file-size limit makes the write of the new file fail, even for root.
  const pid_t child = fork();
  if (child == 0) {
    // Going over the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
    // the write returns an error that Flush can handle.
    signal(SIGXFSZ, SIG_IGN);
    // The new text takes 15 + 200 + 1 = 216 bytes, well over 64.
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    TProfile profile("Init", path);
    profile.WriteString("NotePad", std::string(200, 'n'));
    // _exit rather than a return, so that the child neither destroys dir, which the parent still
    // checks, nor carries on with the remaining tests.
    _exit(profile.Flush() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells a save that reported failure from a child that was killed in the middle of it.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_EQ(ListDirectory(dir.Path()), Names{"Quillfen.ini"});
}

}  // namespace
}  // namespace quillfen

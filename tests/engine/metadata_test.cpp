// What a rewrite keeps of the file, and the files it must not rewrite.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

#include "test_tree.h"

namespace quillfen::test {
namespace {

TEST(Metadata, RewrittenFilesKeepTheirMode) {
  const mode_t modes[] = {0755, 0600, 0640, 0644, 0664, 04755, 02755, 01755};
  for (mode_t mode : modes) {
    TempTree tree;
    tree.File("f", "old text", mode);
    ASSERT_EQ(StatOf(tree / "f").st_mode & 07777, mode);
    RecordingSink sink;
    ASSERT_TRUE(RunScan(tree.Path(), "old", "new", sink));
    EXPECT_EQ(ReadAll(tree / "f"), "new text") << std::oct << mode;
    EXPECT_EQ(StatOf(tree / "f").st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(sink.Listed.size(), 1u) << std::oct << mode;
  }
}

TEST(Metadata, AFileWithoutHitsKeepsItsTimeToTheNanosecondAndItsInode) {
  TempTree tree;
  tree.File("f", "nothing to see");
  const timespec times[2] = {{1000000000, 123456789}, {1234567890, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, (tree / "f").c_str(), times, 0), 0);
  const struct stat before = StatOf(tree / "f");
  RecordingSink sink;
  ASSERT_TRUE(RunScan(tree.Path(), "absent", "x", sink, {.BlockSize = 3}));
  const struct stat after = StatOf(tree / "f");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(after.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_TRUE(sink.Listed.empty());
  EXPECT_TRUE(WorkFilesIn(tree.Path()).empty());
}

// Replaced by renaming, like every tool that replaces files that way: the file's other
// names keep the old content, and are rewritten when the walk reaches them.
TEST(Metadata, AFileWithSeveralNamesIsRewrittenByName) {
  TempTree tree;
  tree.File("f", "old");
  ASSERT_EQ(link((tree / "f").c_str(), (tree / "outside-the-filter.keep").c_str()), 0);
  RecordingSink sink;
  ASSERT_TRUE(RunScan(tree.Path(), "old", "new", sink, {.Filter = "f"}));
  EXPECT_EQ(ReadAll(tree / "f"), "new");
  EXPECT_EQ(ReadAll(tree / "outside-the-filter.keep"), "old");
  EXPECT_EQ(StatOf(tree / "outside-the-filter.keep").st_nlink, 1u);
}

TEST(Metadata, ExtendedAttributesAreCopied) {
  TempTree tree;
  tree.File("f", "old");
  if (setxattr((tree / "f").c_str(), "user.quillfen", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here: " << errno;
  }
  RecordingSink sink;
  ASSERT_TRUE(RunScan(tree.Path(), "old", "new", sink));
  ASSERT_EQ(ReadAll(tree / "f"), "new");
  char value[16] = {};
  EXPECT_EQ(getxattr((tree / "f").c_str(), "user.quillfen", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
}

// A directory's default ACL is given to every file made in it, the work file included;
// a file that had no ACL of its own must not come out of a rewrite with that one, which
// would let the users it names in.
TEST(Metadata, ADirectorysDefaultAclNeverOpensARewrittenFile) {
  TempTree tree;
  tree.Dir("d");
  tree.File("d/f", "old", 0640);
  struct Entry {
    std::uint16_t Tag, Perm;
    std::uint32_t Id;
  };
  const std::uint32_t none = static_cast<std::uint32_t>(-1);
  struct {
    std::uint32_t Version = 2;
    Entry Entries[5];
  } acl;
  acl.Entries[0] = {0x01, 6, none};     // the owner: rw
  acl.Entries[1] = {0x02, 6, kNobody};  // nobody: rw
  acl.Entries[2] = {0x04, 4, none};     // the group: r
  acl.Entries[3] = {0x10, 6, none};     // the mask: rw
  acl.Entries[4] = {0x20, 0, none};     // others: nothing
  if (setxattr((tree / "d").c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) != 0) {
    GTEST_SKIP() << "no ACLs here: " << errno;
  }
  RecordingSink sink;
  ASSERT_TRUE(RunScan(tree.Path(), "old", "new", sink));
  ASSERT_EQ(ReadAll(tree / "d/f"), "new");
  EXPECT_EQ(StatOf(tree / "d/f").st_mode & 07777, 0640u);
  EXPECT_LT(getxattr((tree / "d/f").c_str(), "system.posix_acl_access", nullptr, 0), 0)
      << "the rewritten file has an ACL the original did not have";
  if (IsRoot()) {
    bool ok = false;
    const std::string out = AsNobody(
        [&] { return open((tree / "d/f").c_str(), O_RDONLY) < 0 ? "shut" : "open to nobody"; }, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "shut");
  }
}

TEST(Metadata, OwnerAndGroupOfAnotherUserAreKept) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to give a file to another user";
  const mode_t modes[] = {0644, 04755, 02755};
  for (mode_t mode : modes) {
    TempTree tree;
    tree.File("f", "old", mode);
    ASSERT_EQ(chown((tree / "f").c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod((tree / "f").c_str(), mode), 0);  // chown cleared the set-id bits
    RecordingSink sink;
    ASSERT_TRUE(RunScan(tree.Path(), "old", "new", sink));
    const struct stat st = StatOf(tree / "f");
    EXPECT_EQ(ReadAll(tree / "f"), "new") << std::oct << mode;
    EXPECT_EQ(st.st_uid, kNobody) << std::oct << mode;
    EXPECT_EQ(st.st_gid, kNogroup) << std::oct << mode;
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
}

// Files the rewrite must leave alone even when they hold the text, with the reason given.
TEST(Metadata, ReadOnlyFilesAreNotRewrittenAndAreReported) {
  const mode_t modes[] = {0444, 0400, 0555, 04555};
  for (mode_t mode : modes) {
    TempTree tree;
    tree.File("f", "old", mode);
    tree.File("g", "old");
    const struct stat before = StatOf(tree / "f");
    RecordingSink sink;
    ASSERT_TRUE(RunScan(tree.Path(), "old", "new", sink));
    EXPECT_EQ(ReadAll(tree / "f"), "old") << std::oct << mode;
    EXPECT_EQ(StatOf(tree / "f").st_ino, before.st_ino) << std::oct << mode;
    EXPECT_EQ(ReadAll(tree / "g"), "new") << std::oct << mode;
    ASSERT_EQ(sink.Failed.size(), 1u) << std::oct << mode;
    EXPECT_EQ(sink.Failed[0].first, tree / "f");
    EXPECT_EQ(sink.Failed[0].second, "read-only");
    EXPECT_EQ(sink.Listed, std::vector<std::string>{tree / "g"}) << std::oct << mode;
    EXPECT_TRUE(WorkFilesIn(tree.Path()).empty());
  }
}

// As an ordinary user rewriting files of others that it may write: the group is kept
// where this user belongs to it; where it cannot be kept, the group bits (which would
// now let this user's group in) and the set-id bits are dropped.
TEST(Metadata, AnOwnerOrGroupThatCannotBeKeptNeverOpensTheFileWider) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to act as a second user";
  struct Row {
    const char* Name;
    gid_t Group;
    mode_t Mode;
    mode_t Expected;
    gid_t ExpectedGroup;
  };
  const Row rows[] = {
      {"root's group", 0, 0666, 0606, kNogroup},
      {"root's group, set-id", 0, 06777, 0707, kNogroup},
      {"this user's group", kNogroup, 0664, 0664, kNogroup},
      {"this user's group, set-id", kNogroup, 06766, 02766, kNogroup},
  };
  TempTree tree;
  tree.Dir("open", 0777);
  for (const Row& row : rows) {
    tree.File(std::string("open/") + row.Name, "old");
    ASSERT_EQ(chown((tree / "open/" + row.Name).c_str(), 0, row.Group), 0);
    ASSERT_EQ(chmod((tree / "open/" + row.Name).c_str(), row.Mode), 0);
  }
  bool ok = false;
  const std::string out = AsNobody(
      [&] {
        RecordingSink sink;
        RunScan(tree.Path(), "old", "new", sink);
        return std::to_string(sink.Listed.size()) + " listed, " +
               std::to_string(sink.Failed.size()) + " failed";
      },
      ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out, "4 listed, 0 failed");
  for (const Row& row : rows) {
    const struct stat st = StatOf(tree / "open/" + row.Name);
    EXPECT_EQ(ReadAll(tree / "open/" + row.Name), "new") << row.Name;
    EXPECT_EQ(st.st_uid, kNobody) << row.Name;
    EXPECT_EQ(st.st_gid, row.ExpectedGroup) << row.Name;
    EXPECT_EQ(st.st_mode & 07777, row.Expected) << row.Name << ": " << std::oct << st.st_mode;
  }
}

// As an ordinary user: a file of someone else that this user may not write, and a
// directory in which no work file can be made.
TEST(Metadata, FilesTheUserMayNotWriteAreLeftAsTheyWere) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to act as a second user";
  TempTree tree;
  tree.Dir("open", 0777);
  tree.File("open/roots", "old");  // root's, 0644: nobody may read but not write it
  tree.File("open/mine", "old");
  ASSERT_EQ(chown((tree / "open/mine").c_str(), kNobody, kNogroup), 0);
  tree.File("shut/mine", "old");  // nobody's file in root's 0755 directory
  ASSERT_EQ(chown((tree / "shut/mine").c_str(), kNobody, kNogroup), 0);
  bool ok = false;
  const std::string out = AsNobody(
      [&] {
        RecordingSink sink;
        RunScan(tree.Path(), "old", "new", sink);
        std::string text;
        for (const std::string& path : sink.Listed)
          text += "listed " + path.substr(tree.Path().size()) + "\n";
        std::sort(sink.Failed.begin(), sink.Failed.end());
        for (const auto& [path, reason] : sink.Failed)
          text += "failed " + path.substr(tree.Path().size()) + ": " + reason + "\n";
        return text;
      },
      ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out,
            "listed open/mine\n"
            "failed open/roots: read-only\n"
            "failed shut/mine: Permission denied\n");
  EXPECT_EQ(ReadAll(tree / "open/roots"), "old");
  EXPECT_EQ(ReadAll(tree / "shut/mine"), "old");
  EXPECT_EQ(ReadAll(tree / "open/mine"), "new");
  EXPECT_EQ(StatOf(tree / "open/mine").st_uid, kNobody);
  EXPECT_TRUE(WorkFilesIn(tree.Path()).empty());
}

}  // namespace
}  // namespace quillfen::test

// The directory walk: order and nesting, selection, hidden and special entries, links,
// unlistable directories, a stop in the middle of a large file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "engine/entry_kind.h"
#include "test_tree.h"

namespace quillfen::test {
namespace {

std::set<std::string> Relative(const TempTree& tree, const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (const std::string& path : paths) out.insert(path.substr(tree.Path().size()));
  return out;
}

TEST(Walk, DepthFirstInListingOrder) {
  TempTree tree;
  for (const char* file : {"a", "m/b", "m/n/c", "m/n/d", "m/e", "z/f", "z/y/x/g", "h", "q/r/s/t"})
    tree.File(file, "hit");
  tree.Dir("empty");
  std::vector<std::string> files, directories;
  ReferenceWalk(tree.Path(), files, directories);

  RecordingSink sink;
  ASSERT_TRUE(RunScan(tree.Path(), "hit", "", sink, {.OnlyFinding = true}));
  EXPECT_EQ(sink.Listed, files);
  EXPECT_EQ(sink.Entered, directories);
  EXPECT_TRUE(sink.Failed.empty());
}

TEST(Walk, PumpsAndRepaintsOncePerEntry) {
  TempTree tree;
  tree.File("a", "x");
  tree.File("d/b", "x");
  RecordingSink sink;
  std::atomic<bool> running{true};
  RunRequest request;
  request.FindText = "nothing here";
  request.OnlyFinding = true;
  DirectoryListing search;
  ASSERT_TRUE(search.Open(tree.Path()));
  RunContext context(running, sink);
  ScanDirectory(request, tree.Path(), search, context);
  // Entries: ".", "..", "a", "d" at the top, ".", "..", "b" below; each file is one block.
  EXPECT_EQ(context.Progress.EntriesSeen, 7u);
  EXPECT_EQ(sink.Repaints, 7);
  EXPECT_EQ(sink.Pumps, 7 + 2);
  EXPECT_EQ(context.Progress.FilesSearched, 2u);
  EXPECT_EQ(context.Progress.BytesRead, 2u);
}

struct SelectionCase {
  const char* Name;
  std::string Filter;
  bool NoRecurse;
  std::set<std::string> Listed;
};

TEST(Walk, SelectsFilesByFilterAndKind) {
  TempTree tree;
  for (const char* file : {"a.txt", "b.c", "UPPER.TXT", ".hidden.txt", "old.doc/NOTES.TXT",
                           "old.doc/deep/x.c", ".config/inner.txt", "src.txt/y.c", "noext"})
    tree.File(file, "hit");
  const SelectionCase cases[] = {
      {"empty filter is *",
       "",
       false,
       {"a.txt", "b.c", "UPPER.TXT", "old.doc/NOTES.TXT", "old.doc/deep/x.c", ".config/inner.txt",
        "src.txt/y.c", "noext"}},
      {"star",
       "*",
       false,
       {"a.txt", "b.c", "UPPER.TXT", "old.doc/NOTES.TXT", "old.doc/deep/x.c", ".config/inner.txt",
        "src.txt/y.c", "noext"}},
      {"names only, A-Z lowered",
       "*.txt",
       false,
       {"a.txt", "UPPER.TXT", "old.doc/NOTES.TXT", ".config/inner.txt"}},
      {"upper-case filter",
       "*.TXT",
       false,
       {"a.txt", "UPPER.TXT", "old.doc/NOTES.TXT", ".config/inner.txt"}},
      {"directories never filtered", "*.c", false, {"b.c", "old.doc/deep/x.c", "src.txt/y.c"}},
      {"no recurse", "", true, {"a.txt", "b.c", "UPPER.TXT", "noext"}},
      {"no recurse with filter", "*.txt", true, {"a.txt", "UPPER.TXT"}},
      {"no match", "*.none", false, {}},
  };
  for (const SelectionCase& c : cases) {
    RecordingSink sink;
    ASSERT_TRUE(RunScan(tree.Path(), "hit", "", sink,
                        {.Filter = c.Filter, .NoRecurse = c.NoRecurse, .OnlyFinding = true}));
    EXPECT_EQ(Relative(tree, sink.Listed), c.Listed) << c.Name;
    EXPECT_EQ(sink.Listed.size(), c.Listed.size()) << c.Name << ": listed twice";
    if (c.NoRecurse) {
      EXPECT_EQ(sink.Entered, std::vector<std::string>{tree.Path()}) << c.Name;
    }
  }
}

TEST(Walk, NameWithNonAsciiBytesIsNotCaseFolded) {
  TempTree tree;
  tree.File("\xc3\x84.TXT", "hit");  // "Ä.TXT": only the ASCII letters are lowered
  tree.File("\xc3\xa4.txt", "hit");
  RecordingSink sink;
  ASSERT_TRUE(
      RunScan(tree.Path(), "hit", "", sink, {.Filter = "\xc3\xa4.txt", .OnlyFinding = true}));
  EXPECT_EQ(Relative(tree, sink.Listed), std::set<std::string>{"\xc3\xa4.txt"});
}

TEST(Walk, SpecialEntriesAndLinksAreNeverOpenedOrFollowed) {
  TempTree outside;
  outside.File("target.txt", "hit outside");
  outside.File("dir/inner.txt", "hit outside");
  TempTree tree;
  tree.File("plain.txt", "hit");
  ASSERT_EQ(mkfifo((tree / "fifo.txt").c_str(), 0644), 0);  // opening it would block
  ASSERT_EQ(symlink((outside / "target.txt").c_str(), (tree / "link.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.Path().c_str(), (tree / "dirlink").c_str()), 0);
  ASSERT_EQ(symlink(".", (tree / "loop").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tree / "dangling.txt").c_str()), 0);
  tree.Dir("sub");
  ASSERT_EQ(symlink("..", (tree / "sub/up").c_str()), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = tree / "socket.txt";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  RecordingSink sink;
  ASSERT_TRUE(RunScan(tree.Path(), "hit", "changed", sink));
  close(sock);
  EXPECT_EQ(Relative(tree, sink.Listed), std::set<std::string>{"plain.txt"});
  EXPECT_TRUE(sink.Failed.empty());
  EXPECT_EQ(ReadAll(outside / "target.txt"), "hit outside");
  EXPECT_EQ(ReadAll(outside / "dir/inner.txt"), "hit outside");
  EXPECT_TRUE(S_ISLNK(StatOf(tree / "link.txt").st_mode));
  EXPECT_TRUE(S_ISFIFO(StatOf(tree / "fifo.txt").st_mode));
  EXPECT_EQ(sink.Entered, (std::vector<std::string>{tree.Path(), tree / "sub/"}));
}

// File systems that give no entry types (DT_UNKNOWN) are asked with an lstat.
TEST(Walk, EntriesWithoutATypeAreLookedUpWithoutFollowingLinks) {
  TempTree tree;
  tree.File("file", "x");
  tree.Dir("dir");
  ASSERT_EQ(symlink("file", (tree / "link-to-file").c_str()), 0);
  ASSERT_EQ(symlink("dir", (tree / "link-to-dir").c_str()), 0);
  ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0644), 0);
  const int fd = open(tree.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  using Kind = DirectoryListing::EntryKind;
  const std::pair<const char*, Kind> rows[] = {
      {"file", Kind::File},         {"dir", Kind::Directory}, {"link-to-file", Kind::Other},
      {"link-to-dir", Kind::Other}, {"fifo", Kind::Other},    {"missing", Kind::Other},
  };
  for (const auto& [name, kind] : rows) {
    EXPECT_EQ(EntryKindOf(DT_UNKNOWN, fd, name), kind) << name;
  }
  EXPECT_EQ(EntryKindOf(DT_LNK, fd, "file"), Kind::Other) << "the listing's type is trusted";
  close(fd);
}

TEST(Walk, StartDirectoryThatCannotBeListed) {
  TempTree tree;
  tree.File("file", "x");
  DirectoryListing search;
  EXPECT_FALSE(search.Open(tree / "missing/"));
  EXPECT_FALSE(search.Open(tree / "file"));
  EXPECT_TRUE(search.Open(tree.Path()));
}

TEST(Walk, PathsLongerThanTheSystemLimitAreWalked) {
  TempTree tree;
  std::string relative;
  const std::string component(200, 'd');
  // 30 levels of 201 bytes: far beyond PATH_MAX, reached only through openat.
  int parent = open(tree.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(parent, 0);
  for (int level = 0; level < 30; ++level) {
    ASSERT_EQ(mkdirat(parent, component.c_str(), 0755), 0);
    const int child = openat(parent, component.c_str(), O_RDONLY | O_DIRECTORY);
    close(parent);
    parent = child;
    relative += component + "/";
  }
  const int file = openat(parent, "deep.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(file, "hit", 3), 3);
  close(file);
  RecordingSink sink;
  ASSERT_TRUE(RunScan(tree.Path(), "hit", "done", sink));
  ASSERT_EQ(sink.Listed, std::vector<std::string>{tree.Path() + relative + "deep.txt"});
  char content[8] = {};
  const int check = openat(parent, "deep.txt", O_RDONLY);
  EXPECT_EQ(read(check, content, sizeof content), 4);
  EXPECT_STREQ(content, "done");
  close(check);
  close(parent);
}

// A directory the user may not list: the walk goes on past it and reports it, in the
// one-thread walk and through the parallel runner; a file beside it and a directory that
// can be listed are processed as before.
TEST(Walk, UnlistableSubdirectoryIsReportedAndTheWalkGoesOn) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to act as a second user";
  for (const mode_t mode : {mode_t{0700}, mode_t{0}}) {
    for (const unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", jobs " + std::to_string(jobs));
      TempTree tree;
      tree.File("a.txt", "hit");
      tree.File("locked/b.txt", "hit");
      tree.File("locked/inner/c.txt", "hit");
      tree.File("z.txt", "hit");
      tree.File("open/c.txt", "hit");
      tree.Dir("locked", mode);  // root's, so nobody cannot list it
      bool ok = false;
      const std::string out = AsNobody(
          [&] {
            RecordingSink sink;
            if (!RunScan(tree.Path(), "hit", "", sink, {.OnlyFinding = true, .Jobs = jobs}))
              return std::string("no start");
            std::set<std::string> listed = Relative(tree, sink.Listed);
            std::string text;
            for (const std::string& path : listed) text += path + "\n";
            for (const auto& [path, reason] : sink.Failed) {
              text += "failed " + path.substr(tree.Path().size()) + ": " + reason + "\n";
            }
            return text;
          },
          ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(out, "a.txt\nopen/c.txt\nz.txt\nfailed locked/: Permission denied\n");
    }
  }
}

// The sink clears Running once the walk has been inside one file for ten blocks: only
// the large file has that many. That file must be finished and in place, and nothing
// after it touched, at any level.
TEST(Walk, StopInTheMiddleOfALargeFileFinishesItAndTouchesNothingAfter) {
  {
    TempTree tree;
    const std::string big = std::string(1 << 20, '.') + "hit" + std::string(1 << 20, '.');
    const std::string bigNew = std::string(1 << 20, '.') + "HIT" + std::string(1 << 20, '.');
    for (const char* file : {"a1", "a2", "a3", "sub/b1", "sub/b2", "sub/b3", "sub/b4", "z1", "z2"})
      tree.File(file, "hit");
    tree.File("sub/big", big);
    std::vector<std::string> order, directories;
    ReferenceWalk(tree.Path(), order, directories);

    std::atomic<bool> running{true};
    RecordingSink sink;
    int blocksInThisEntry = 0;
    sink.OnRepaint = [&] { blocksInThisEntry = 0; };
    sink.OnPump = [&] {
      if (++blocksInThisEntry > 10) running = false;
    };
    ASSERT_TRUE(RunScan(tree.Path(), "hit", "HIT", sink, {.BlockSize = 4096}, &running));

    ASSERT_FALSE(sink.Listed.empty());
    EXPECT_EQ(sink.Listed.back(), tree / "sub/big");
    EXPECT_EQ(ReadAll(tree / "sub/big"), bigNew);
    const auto bigAt = std::find(order.begin(), order.end(), tree / "sub/big") - order.begin();
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] == tree / "sub/big") continue;
      const bool before = static_cast<std::ptrdiff_t>(i) < bigAt;
      EXPECT_EQ(ReadAll(order[i]), before ? "HIT" : "hit") << order[i];
    }
    EXPECT_EQ(sink.Listed.size(), static_cast<std::size_t>(bigAt) + 1);
    EXPECT_TRUE(WorkFilesIn(tree.Path()).empty());
  }
}

// While other threads of a parallel run put rewritten files in place, the walk may read a
// listing
// that shows a work file still under its own name, which is gone once the walk reaches
// it: it was ours, and is neither processed nor reported.
TEST(Walk, AWorkFileListedBeforeItTookItsFilesNameIsPassedOver) {
  TempTree tree;
  tree.File("work.tmp", "new");
  tree.File("other", "old");
  RunRequest request;
  request.FindText = "old";
  request.ReplaceText = "new";
  request.StartDirectory = tree.Path();
  std::atomic<bool> running{true};
  RecordingSink sink;
  RunContext context(running, sink);
  DirectoryListing search;
  ASSERT_TRUE(search.Open(tree.Path()));  // a small listing is read at once
  const struct stat work = StatOf(tree / "work.tmp");
  context.Record().Add(work.st_dev, work.st_ino);
  ASSERT_EQ(rename((tree / "work.tmp").c_str(), (tree / "f").c_str()), 0);
  ScanDirectory(request, tree.Path(), search, context);
  EXPECT_TRUE(sink.Failed.empty())
      << sink.Failed.front().first << ": " << sink.Failed.front().second;
  EXPECT_EQ(sink.Listed, std::vector<std::string>{tree / "other"});
  EXPECT_EQ(ReadAll(tree / "f"), "new");
}

// ---------------------------------------------------------------------------------------
// A listing kept for a second pass (the parallel runner's subdirectories, then files).

struct SeenEntry {
  std::string Name;
  DirectoryListing::EntryKind Kind;
  ino_t Inode;
  bool operator==(const SeenEntry&) const = default;
};

std::vector<SeenEntry> ReadOn(DirectoryListing& search) {
  std::vector<SeenEntry> seen;
  do {
    seen.push_back({search.Name(), search.Kind(), search.Inode()});
  } while (search.Next());
  return seen;
}

std::set<std::string> NamesOf(const std::vector<SeenEntry>& seen) {
  std::set<std::string> names;
  for (const SeenEntry& entry : seen) names.insert(entry.Name);
  return names;
}

TEST(DirectoryListing, KeptEntriesAreGivenAgainInTheirOrderWithoutReadingTheDirectoryAgain) {
  struct Case {
    const char* Name;
    bool Keep;           // KeepEntries before the first pass
    std::size_t Files;   // in the directory
    std::size_t StopAt;  // the first pass ends after this many entries (0: at the end)
    bool Suspend;        // the second pass is suspended and resumed in its middle
    bool Replayed;       // the second pass shows the first's entries, not the directory's
  };
  const Case cases[] = {
      {"kept, read to the end", true, 40, 0, false, true},
      {"kept, suspended and resumed", true, 40, 0, true, true},
      {"not kept", false, 40, 0, false, false},
      {"kept, the first pass stopped early", true, 40, 10, false, false},
      {"kept, more entries than are kept", true, (1u << 16) + 1, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempTree tree;
    for (std::size_t i = 0; i < c.Files; ++i) tree.File("d/f" + std::to_string(i), "");
    tree.Dir("d/sub");
    DirectoryListing search;
    ASSERT_TRUE(search.Open(tree / "d"));
    if (c.Keep) search.KeepEntries();
    std::vector<SeenEntry> first;
    do {
      first.push_back({search.Name(), search.Kind(), search.Inode()});
    } while ((c.StopAt == 0 || first.size() < c.StopAt) && search.Next());
    // What changes after the first pass: the replay shows none of it.
    tree.File("d/added", "");
    ASSERT_EQ(unlink((tree / "d/f0").c_str()), 0);

    ASSERT_TRUE(search.Rewind());
    std::vector<SeenEntry> second;
    if (c.Suspend) {
      for (int i = 0; i < 5; ++i) {
        second.push_back({search.Name(), search.Kind(), search.Inode()});
        ASSERT_TRUE(search.Next());
      }
      const std::string at = search.Name();
      search.Suspend();
      ASSERT_TRUE(search.Resume(open((tree / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                                at.c_str()));
      EXPECT_EQ(search.Name(), at);
    }
    for (const SeenEntry& entry : ReadOn(search)) second.push_back(entry);
    EXPECT_FALSE(search.Failed()) << FailureText(search.Failed());
    EXPECT_FALSE(search.Next());  // the end stays the end

    if (c.Replayed) {
      EXPECT_EQ(second, first);
      const std::size_t subs = static_cast<std::size_t>(
          std::count_if(second.begin(), second.end(), [](const SeenEntry& entry) {
            return entry.Kind == DirectoryListing::EntryKind::Directory && entry.Name == "sub";
          }));
      EXPECT_EQ(subs, 1u);
    } else {
      const std::set<std::string> names = NamesOf(second);
      EXPECT_EQ(names.count("added"), 1u);
      EXPECT_EQ(names.count("f0"), 0u);
      EXPECT_EQ(names.size(), c.Files + 3);  // f1.., sub, added, "." and ".."
    }
    // A rewind after the replay lists the directory as it now is.
    ASSERT_TRUE(search.Rewind());
    const std::set<std::string> now = NamesOf(ReadOn(search));
    EXPECT_EQ(now.count("added"), 1u);
    EXPECT_EQ(now.count("f0"), 0u);
  }
}

}  // namespace
}  // namespace quillfen::test

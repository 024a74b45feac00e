// --gitignore against git's own listing: on a working copy with nested ignore files,
// negations, an ignored folder (with a tracked file in it), .git/info/exclude and a
// global excludes file, quillfen-cli searches exactly the files that
// `git ls-files --cached --others --exclude-standard` lists (but those it never searches:
// hidden files and links). Outside a working copy the option changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "tests/support/git_home.h"

namespace quillfen::testing {
namespace {

using test_support::PrivateGitHome;
using test_support::ScopedEnvironment;

test_support::ChildResult Git(const std::string& directory, std::vector<std::string> args) {
  test_support::ChildLaunch launch;
  launch.Argv = {"/usr/bin/env", "git", "-C", directory};
  launch.Argv.insert(launch.Argv.end(), args.begin(), args.end());
  return test_support::RunChild(launch);
}

// Whether git itself lists the working copy: its exit status.
int GitListingStatus(const std::string& directory) {
  return Git(directory, {"ls-files", "--cached", "--others", "--exclude-standard"}).Status;
}

// What git lists below `directory`, as absolute paths, less what quillfen-cli never
// searches: hidden files (a name beginning with '.') and anything but regular files.
std::set<std::string> GitListing(const std::string& directory) {
  const test_support::ChildResult listed =
      Git(directory, {"ls-files", "--cached", "--others", "--exclude-standard", "-z"});
  EXPECT_EQ(listed.Status, 0) << listed.Err;
  std::set<std::string> paths;
  for (const std::string& relative : SplitPaths(listed.Out, '\0')) {
    const std::string name = relative.substr(relative.rfind('/') + 1);
    const std::string path = directory + "/" + relative;
    struct stat st;
    if (name[0] == '.' || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    paths.insert(path);
  }
  return paths;
}

void Write(const TempTree& tree, const std::string& relative, const std::string& content) {
  tree.Write(relative, content);
}

// Every file holds the text, so that each file searched is listed.
void MakeWorkingCopy(const TempTree& tree, const std::string& globalExcludes) {
  const std::string hit = "needle\n";
  Write(tree, ".gitignore",
        "*.log\n!keep.log\n/top-only.txt\nbuild/\n*.tmp\ncache\n# a comment\n\\#hash.txt\n");
  Write(tree, "a.txt", hit);
  Write(tree, "app.log", hit);             // ignored
  Write(tree, "keep.log", hit);            // negated: searched
  Write(tree, "tracked.log", hit);         // ignored by its name, but tracked: searched
  Write(tree, "top-only.txt", hit);        // anchored to the top: ignored
  Write(tree, "sub/top-only.txt", hit);    // not at the top: searched
  Write(tree, "#hash.txt", hit);           // an escaped '#': ignored
  Write(tree, "build/out.txt", hit);       // in an ignored folder
  Write(tree, "build/tracked.txt", hit);   // tracked in an ignored folder: searched
  Write(tree, "build/deep/new.txt", hit);  // untracked in it: ignored
  Write(tree, "sub/x.tmp", hit);
  Write(tree, "sub/cache/file.txt", hit);  // "cache" at any depth, a folder
  // Negations stay within one file here: libgit2 1.5 drops a negation of a rule that a
  // shallower file made (its issue 7284), where git honours it.
  Write(tree, "sub/.gitignore", "*.bak\n!important.bak\nsecret/\n/local.txt\n");
  Write(tree, "sub/x.bak", hit);
  Write(tree, "sub/important.bak", hit);  // negated in the nested file: searched
  Write(tree, "sub/local.txt", hit);      // anchored in sub/: ignored
  Write(tree, "sub/deep/local.txt", hit);
  Write(tree, "sub/secret/z.txt", hit);
  Write(tree, "sub/deep/.gitignore", "*.txt\n!keep*.txt\n");
  Write(tree, "sub/deep/keep-me.txt", hit);
  Write(tree, "sub/deep/drop.txt", hit);
  Write(tree, "sub/deep/other.c", hit);
  Write(tree, "excluded.txt", hit);  // by .git/info/exclude
  Write(tree, "sub/excluded.txt", hit);
  Write(tree, "a.glob", hit);  // by the global excludes file
  Write(tree, "sub/deep/b.glob", hit);
  Write(tree, "dir.glob/inside.c", hit);
  Write(tree, ".hidden.txt", hit);  // never searched, whatever git says
  ASSERT_EQ(symlink("a.txt", (tree / "link.txt").c_str()), 0);
  ASSERT_EQ(Git(tree.Path(), {"init", "-q"}).Status, 0);
  Write(tree, ".git/info/exclude", "# git's own comment\nexcluded.txt\n");
  ASSERT_EQ(Git(tree.Path(), {"config", "--global", "core.excludesFile", globalExcludes}).Status,
            0);
  const auto added = Git(tree.Path(), {"add", "-f", "tracked.log", "build/tracked.txt", "a.txt"});
  ASSERT_EQ(added.Status, 0) << added.Err;
}

TEST(Gitignore, SearchesWhatGitListsWithNestedRulesNegationsExcludesAndTrackedFiles) {
  PrivateGitHome git;
  const std::string globalExcludes = git.home / "global-ignore";
  Write(git.home, "global-ignore", "*.glob\n");
  TempTree tree;
  MakeWorkingCopy(tree, globalExcludes);
  const std::set<std::string> expected = GitListing(tree.Path());
  // The listing must tell every rule: a file of each kind on both sides.
  for (const char* kept : {"keep.log", "tracked.log", "sub/top-only.txt", "build/tracked.txt",
                           "sub/important.bak", "sub/deep/keep-me.txt", "sub/deep/other.c"}) {
    EXPECT_EQ(expected.count(tree / kept), 1u) << kept;
  }
  for (const char* ignored :
       {"app.log", "top-only.txt", "#hash.txt", "build/out.txt", "build/deep/new.txt", "sub/x.tmp",
        "sub/x.bak", "sub/cache/file.txt", "sub/local.txt", "sub/secret/z.txt", "sub/deep/drop.txt",
        "excluded.txt", "a.glob", "sub/deep/b.glob", "dir.glob/inside.c"}) {
    EXPECT_EQ(expected.count(tree / ignored), 0u) << ignored;
  }

  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool counted;  // rows are "PATH: N"
  };
  const Case cases[] = {
      {"-o, every processor", {"-o", "--gitignore", "needle"}, false},
      {"-o -j 1", {"-o", "--gitignore", "-j", "1", "needle"}, false},
      {"-o -j 3", {"-o", "--gitignore", "-j", "3", "needle"}, false},
      {"--dry-run", {"--dry-run", "--gitignore", "needle"}, true},
      {"--dry-run -j 1", {"--dry-run", "--gitignore", "-j", "1", "needle"}, true},
      {"--lines", {"--lines", "--gitignore", "needle"}, true},
      {"--lines -j 1", {"--lines", "--gitignore", "-j", "1", "needle"}, true},
  };
  for (const Case& c : cases) {
    CliLaunch launch;
    launch.Args = {"-d", tree.Path()};
    launch.Args.insert(launch.Args.end(), c.args.begin(), c.args.end());
    const CliResult result = RunCli(launch);
    EXPECT_EQ(result.Status, 0) << c.name << "\n" << result.Err;
    std::set<std::string> listed = Listed(result);
    if (c.counted) {
      // "PATH: 1" and "PATH:1:1:needle": the path before its first ':' after the tree.
      std::set<std::string> paths;
      for (const std::string& row : listed) {
        paths.insert(row.substr(0, row.find(':', tree.Path().size())));
      }
      listed = paths;
    }
    EXPECT_EQ(listed, expected) << c.name;
  }
}

TEST(Gitignore, AStartBelowTheTopAsksTheTopsRulesAndAReplaceChangesOnlyWhatGitLists) {
  PrivateGitHome git;
  const std::string globalExcludes = git.home / "global-ignore";
  Write(git.home, "global-ignore", "*.glob\n");
  TempTree tree;
  MakeWorkingCopy(tree, globalExcludes);
  const std::set<std::string> expected = GitListing(tree / "sub");
  ASSERT_FALSE(expected.empty());
  for (const char* jobs : {"1", "3"}) {
    const CliResult found = Cli({"-o", "--gitignore", "-j", jobs, "-d", tree / "sub", "needle"});
    EXPECT_EQ(Listed(found), expected) << "-j " << jobs;
  }

  const auto before = Snapshot(tree.Path());
  const CliResult replaced = Cli({"-y", "--gitignore", "-d", tree / "sub", "needle", "thread"});
  ASSERT_EQ(replaced.Status, 0) << replaced.Err;
  EXPECT_EQ(Listed(replaced), expected);
  for (const auto& [path, state] : Snapshot(tree.Path())) {
    const bool changed = state.Content != before.at(path).Content;
    EXPECT_EQ(changed, expected.count(tree.Path() + "/" + path) == 1) << path;
  }
}

// What git cannot read, or will not, quillfen-cli reports, where git fails; what git
// reads differently from the plain case (no index yet, a linked worktree whose .git is a
// file naming its folder elsewhere), it lists as git does.
TEST(Gitignore, AnIndexOrRepositoryThatCannotBeReadIsReportedAndOtherFormsAreListedAsGitDoes) {
  PrivateGitHome git;
  const std::string globalExcludes = git.home / "global-ignore";
  Write(git.home, "global-ignore", "*.glob\n");
  struct Case {
    const char* name;
    // Changes the working copy in `tree`; returns the folder to run in.
    std::function<std::string(const TempTree& tree, const TempTree& elsewhere)> change;
    const char* problem;    // null: the listing is git's, and nothing is reported
    bool gitFails = false;  // git lists nothing either (it reads a cut index as far as it can)
  };
  const Case cases[] = {
      {"no index",
       [](const TempTree& tree, const TempTree&) {
         EXPECT_EQ(unlink((tree / ".git/index").c_str()), 0);
         return tree.Path();
       },
       nullptr},
      {"a linked worktree",
       [](const TempTree& tree, const TempTree& elsewhere) {
         const auto committed =
             Git(tree.Path(), {"-c", "user.name=test", "-c", "user.email=test@localhost", "commit",
                               "-q", "-m", "start"});
         EXPECT_EQ(committed.Status, 0) << committed.Err;
         const std::string worktree = elsewhere / "worktree";
         const auto added = Git(tree.Path(), {"worktree", "add", "-q", worktree});
         EXPECT_EQ(added.Status, 0) << added.Err;
         Write(elsewhere, "worktree/new.log", "needle\n");
         Write(elsewhere, "worktree/sub/new.txt", "needle\n");
         Write(elsewhere, "worktree/build/new.txt", "needle\n");
         // Tracked in the worktree's own index only: read from the main one, it would be
         // passed over.
         Write(elsewhere, "worktree/only-here.log", "needle\n");
         EXPECT_EQ(Git(worktree, {"add", "-f", "only-here.log"}).Status, 0);
         return worktree;
       },
       nullptr},
      {"an index of other bytes",
       [](const TempTree& tree, const TempTree&) {
         Write(tree, ".git/index", std::string(3000, 'x'));
         return tree.Path();
       },
       "git's index could not be read", true},
      {"an index cut short",
       [](const TempTree& tree, const TempTree&) {
         const std::string index = tree.Read(".git/index");
         Write(tree, ".git/index", index.substr(0, index.size() / 2));
         return tree.Path();
       },
       "git's index could not be read"},
      {"an index that is a folder",
       [](const TempTree& tree, const TempTree&) {
         EXPECT_EQ(unlink((tree / ".git/index").c_str()), 0);
         EXPECT_EQ(mkdir((tree / ".git/index").c_str(), 0755), 0);
         return tree.Path();
       },
       "git's index could not be read", true},
      // Read to its end, a device without one held the run's memory until none was left.
      {"an index linked to a device that never ends",
       [](const TempTree& tree, const TempTree&) {
         EXPECT_EQ(unlink((tree / ".git/index").c_str()), 0);
         EXPECT_EQ(symlink("/dev/zero", (tree / ".git/index").c_str()), 0);
         return tree.Path();
       },
       "git's index could not be read", true},
  };
  for (const Case& c : cases) {
    TempTree tree;
    TempTree elsewhere;
    MakeWorkingCopy(tree, globalExcludes);
    const std::string start = c.change(tree, elsewhere);
    for (const char* jobs : {"1", "3"}) {
      const CliResult result = Cli({"-o", "--gitignore", "-j", jobs, "-d", start, "needle"});
      if (c.problem == nullptr) {
        EXPECT_EQ(result.Status, 0) << c.name << "\n" << result.Err;
        EXPECT_EQ(Listed(result), GitListing(start)) << c.name << " -j " << jobs;
      } else {
        EXPECT_EQ(result.Status, 2) << c.name << " -j " << jobs;
        EXPECT_NE(result.Err.find(c.problem), std::string::npos) << c.name << "\n" << result.Err;
        if (c.gitFails) {
          EXPECT_EQ(GitListingStatus(start), 128) << c.name << ": git reads it";
        }
      }
    }
  }
}

// Short of descriptors, libgit2 cannot open what it reads the rules from: a path it
// cannot tell of is named among the failures, never searched as if git kept it. At every
// limit, each file git lists is listed or named in a failure (itself, a folder it lies
// in, or the index for one git tracks), and nothing else is listed, unless the run said
// that it passed nothing over.
TEST(Gitignore, ShortOfDescriptorsNoIgnoredFileIsSearchedAndEveryOtherIsListedOrReported) {
  PrivateGitHome git;
  TempTree tree;
  // Folders enough that the walk's threads ask about ignored files while short.
  Write(tree, ".gitignore", "*.log\nbuild/\n");
  for (const char* folder : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
    for (const char* name :
         {"1.txt", "2.txt", "3.txt", "1.log", "2.log", "3.log", "build/1.txt", "build/2.txt"}) {
      Write(tree, std::string(folder) + "/" + name, "needle\n");
    }
  }
  ASSERT_EQ(Git(tree.Path(), {"init", "-q"}).Status, 0);
  ASSERT_EQ(Git(tree.Path(), {"add", "."}).Status, 0);
  ASSERT_EQ(Git(tree.Path(), {"add", "-f", "a/1.log", "b/build/1.txt"}).Status, 0);
  const std::set<std::string> expected = GitListing(tree.Path());
  ASSERT_EQ(expected.size(), 8u * 3u + 2u);
  // Whether `err` names the path or a folder it lies in as failed; a file tracked and
  // ignored is named by the failure of the index, which says that such files were passed
  // over.
  const std::set<std::string> trackedIgnored = {tree / "a/1.log", tree / "b/build/1.txt"};
  const auto named = [&](const std::string& err, const std::string& path) {
    if (err.find(path + ": ") != std::string::npos) return true;
    if (trackedIgnored.count(path) == 1 &&
        err.find(tree / ".git/index: git's index could not be read") != std::string::npos) {
      return true;
    }
    for (std::size_t slash = path.rfind('/');
         slash != std::string::npos && slash >= tree.Path().size();
         slash = slash == 0 ? std::string::npos : path.rfind('/', slash - 1)) {
      if (err.find(path.substr(0, slash + 1) + ": ") != std::string::npos) return true;
    }
    return false;
  };
  bool someFailed = false;
  for (const std::uint64_t limit : {7u, 8u, 9u, 10u, 12u, 16u}) {
    for (const char* jobs : {"1", "3"}) {
      CliLaunch launch;
      launch.Args = {"-o", "--gitignore", "-j", jobs, "-d", tree.Path(), "needle"};
      launch.OpenFilesLimit = limit;
      const CliResult result = RunCli(launch);
      const std::string row = "ulimit -n " + std::to_string(limit) + " -j " + jobs;
      const std::set<std::string> listed = Listed(result);
      if (result.Err.find("nothing was passed over as ignored") == std::string::npos) {
        for (const std::string& path : listed) {
          EXPECT_EQ(expected.count(path), 1u) << row << ": " << path << "\n" << result.Err;
        }
      }
      for (const std::string& path : expected) {
        if (listed.count(path) == 1) continue;
        EXPECT_TRUE(named(result.Err, path)) << row << ": " << path << "\n" << result.Err;
        someFailed = true;
      }
    }
  }
  // The lowest limits must bite, or the rows above prove nothing of the short case.
  EXPECT_TRUE(someFailed);
}

// git refuses a working copy another user owns; libgit2 does not open it either. The run
// says so, rather than passing nothing over in silence.
TEST(Gitignore, AWorkingCopyAnotherUserOwnsIsReported) {
  if (!test_support::IsRoot()) GTEST_SKIP() << "needs root to run as another user";
  PrivateGitHome git;
  TempTree tree;
  Write(tree, ".gitignore", "*.log\n");
  Write(tree, "a.txt", "needle\n");
  Write(tree, "b.log", "needle\n");
  ASSERT_EQ(Git(tree.Path(), {"init", "-q"}).Status, 0);
  ASSERT_EQ(chmod(tree.Path().c_str(), 0755), 0);
  bool ok = false;
  const std::string out = test_support::AsNobody(
      [&] {
        if (access(tree.Path().c_str(), R_OK | X_OK) != 0) return std::string("unreachable");
        const CliResult result = Cli({"-o", "--gitignore", "-d", tree.Path(), "needle"});
        return std::to_string(result.Status) + "\n" + result.Err;
      },
      ok);
  ASSERT_TRUE(ok) << out;
  if (out == "unreachable") GTEST_SKIP() << "the temporary folder is closed to nobody";
  EXPECT_EQ(out.substr(0, 2), "2\n") << out;
  EXPECT_NE(out.find("the git repository here could not be opened"), std::string::npos) << out;
}

TEST(Gitignore, OutsideAWorkingCopyChangesNothing) {
  PrivateGitHome git;
  TempTree tree;
  // Where the temporary folder itself lies inside a working copy, there is no outside.
  if (Git(tree.Path(), {"rev-parse", "--git-dir"}).Status == 0) {
    GTEST_SKIP() << "the temporary folder lies in a git working copy";
  }
  Write(tree, ".gitignore", "*.log\nbuild/\n");
  Write(tree, "a.txt", "needle\n");
  Write(tree, "b.log", "needle\n");
  Write(tree, "build/c.txt", "needle\n");
  Write(tree, "sub/.gitignore", "*\n");
  Write(tree, "sub/d.txt", "needle\n");
  for (const char* jobs : {"1", "3"}) {
    const CliResult plain = Cli({"-o", "-j", jobs, "-d", tree.Path(), "needle"});
    const CliResult ignoring = Cli({"-o", "--gitignore", "-j", jobs, "-d", tree.Path(), "needle"});
    EXPECT_EQ(plain.Status, 0);
    EXPECT_EQ(Listed(plain).size(), 4u) << plain.Out;
    EXPECT_EQ(Listed(ignoring), Listed(plain)) << "-j " << jobs;
  }
}

TEST(Gitignore, TheRunsListShowsTheOptionsARunWasMadeWith) {
  PrivateGitHome git;
  TempTree state;
  ScopedEnvironment stateHome("XDG_STATE_HOME", state.Path());
  TempTree tree;
  Write(tree, "a.txt", "needle\n");
  struct Case {
    std::vector<std::string> options;
    const char* field;  // the eighth field of --runs; null: there is none
  };
  const Case cases[] = {
      {{}, nullptr},
      {{"--gitignore"}, "--gitignore"},
      {{"--skip-binary"}, "--skip-binary"},
      {{"--gitignore", "--skip-binary"}, "--gitignore --skip-binary"},
  };
  bool even = true;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-y", "-d", tree.Path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(even ? "needle" : "pin");
    args.push_back(even ? "pin" : "needle");
    even = !even;
    ASSERT_EQ(Cli(args).Status, 0);
    const std::vector<std::string> runs = SplitPaths(Cli({"--runs"}).Out);
    ASSERT_FALSE(runs.empty());
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      const std::size_t tab = runs[0].find('\t', start);
      fields.push_back(runs[0].substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    ASSERT_EQ(fields.size(), c.field == nullptr ? 7u : 8u) << runs[0];
    EXPECT_EQ(fields[6], "not undone") << runs[0];
    if (c.field != nullptr) {
      EXPECT_EQ(fields[7], c.field) << runs[0];
    }
  }
}

}  // namespace
}  // namespace quillfen::testing

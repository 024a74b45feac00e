// A git configuration of a test's own: HOME and XDG_CONFIG_HOME in a temporary folder and
// the system's configuration left out, so that neither git nor libgit2 in the process
// reads the settings of whoever runs the tests; and the names a commit needs.
#pragma once

#include "tests/support/environment.h"
#include "tests/support/tree.h"

namespace quillfen::test_support {

struct PrivateGitHome {
  TempTree home;
  ScopedEnvironment homeVariable{"HOME", home.Path()};
  ScopedEnvironment config{"XDG_CONFIG_HOME", home.Path() + "/.config"};
  ScopedEnvironment noSystem{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnvironment author{"GIT_AUTHOR_NAME", "test"};
  ScopedEnvironment authorMail{"GIT_AUTHOR_EMAIL", "test@localhost"};
  ScopedEnvironment committer{"GIT_COMMITTER_NAME", "test"};
  ScopedEnvironment committerMail{"GIT_COMMITTER_EMAIL", "test@localhost"};
};

}  // namespace quillfen::test_support

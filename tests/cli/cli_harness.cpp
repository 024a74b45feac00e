#include "cli_harness.h"

#include <stdexcept>

namespace quillfen::testing {

namespace {

test_support::ChildLaunch ForTheCli(const CliLaunch& launch) {
  test_support::ChildLaunch child{launch.Args, launch.WorkingDirectory, launch.FileSizeLimit,
                                  launch.AddressSpaceLimit};
  child.Argv.insert(child.Argv.begin(), QUILLFEN_CLI_PATH);
  return child;
}

}  // namespace

CliProcess::CliProcess(const CliLaunch& launch) : process_(ForTheCli(launch)) {
  if (!process_.Started()) throw std::runtime_error("cannot start " QUILLFEN_CLI_PATH);
}

CliProcess::~CliProcess() = default;

CliResult RunCli(const CliLaunch& launch) {
  CliProcess process(launch);
  return process.Wait();
}

std::vector<std::string> SplitPaths(const std::string& out, char end) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t stop = out.find(end, start);
    if (stop == std::string::npos) {
      paths.push_back(out.substr(start) + "<unterminated>");
      break;
    }
    paths.push_back(out.substr(start, stop - start));
    start = stop + 1;
  }
  return paths;
}

}  // namespace quillfen::testing

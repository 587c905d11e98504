// SPDX-License-Identifier: MIT
#include "app/relaunch.h"

#include <spawn.h>
#include <string.h>

#include <cerrno>

#include "base/spawn_setup.h"

// The process environment, handed unchanged to the successor.
extern char** environ;

namespace orvane {
namespace {

std::string describe(int error_number) {
  char buffer[256];
  return strerror_r(error_number, buffer, sizeof buffer);
}

}  // namespace

Result<pid_t, std::string> start_successor(const std::filesystem::path& program,
                                           const std::vector<std::string>& args) {
  SpawnSetup setup;
  // A setup that could not be prepared is reported with ENOMEM's description.
  if (!setup.ok()) return describe(ENOMEM);
  if (int rc = setup.start_clean(); rc != 0) return describe(rc);

  std::string path = program.string();
  // Writable copies, since posix_spawn takes char* arguments; args[0] is skipped because `program`
  // takes its place, e.g. args {"old", "--x"} gives argv {program, "--x", nullptr}.
  std::vector<std::string> copies(args.begin(), args.end());
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (std::size_t i = 1; i < copies.size(); ++i) argv.push_back(copies[i].data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // The pid is returned once the child is started; the successor is not waited for.
  int rc = posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return describe(rc);
  return pid;
}

}  // namespace orvane

// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "app/run.h"

int main(int argc, char** argv) {
  int status = orvane::run(argc, argv);
  // The update task may still be running on its worker; end the process
  // without tearing down libraries under its feet.
  std::fflush(nullptr);
  std::_Exit(status);
}

// SPDX-License-Identifier: MIT
#include "app/run.h"

// run() ends the process itself once the event loop has run (see
// app/lifecycle.h); it returns only a start-up failure's status.
int main(int argc, char** argv) { return orvane::run(argc, argv); }

// SPDX-License-Identifier: MIT
#include "config/permissions.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct Case {
  const char* command;
  const char* label;
  PageOrigin origin;
  bool allowed;
};

TEST(PermissionsTest, OnlyGrantedCommandsFromLocalPagesInMain) {
  // Command names are matched with their case, so 'App:version' is refused while 'app:version' is
  // granted.
  const Case cases[] = {
      // The remote web application is refused whatever it asks.
      {"app:version", "main", PageOrigin::Remote, false},
      {"updater:download_and_install", "main", PageOrigin::Remote, false},
      {"no:such_command", "main", PageOrigin::Remote, false},
      // A label differing from "main" in any way is refused.
      {"app:version", "Main", PageOrigin::Local, false},
      {"app:version", "MAIN", PageOrigin::Local, false},
      {"app:version", "main ", PageOrigin::Local, false},
      {"app:version", "mai", PageOrigin::Local, false},
      {"app:version", "", PageOrigin::Local, false},
      {"app:version", "main2", PageOrigin::Local, false},
      // Granted versus ungranted from a compiled-in page in "main".
      {"app:version", "main", PageOrigin::Local, true},
      {"updater:check", "main", PageOrigin::Local, true},
      {"window:outer_bounds", "main", PageOrigin::Local, true},
      {"shell:execute", "main", PageOrigin::Local, false},
      {"App:version", "main", PageOrigin::Local, false},
  };
  for (const Case& c : cases) {
    PermissionDecision decision = check_page_permission(c.command, c.label, c.origin);
    // The streamed text names the failing row, since one test covers every case.
    EXPECT_EQ(decision.allowed, c.allowed)
        << c.command << " in '" << c.label << "' from "
        << (c.origin == PageOrigin::Local ? "local" : "remote");
    // Every refusal, whether it is caused by the origin, the label or the command, carries the
    // same text naming only the command, so the message does not reveal which rule refused it.
    if (!decision.allowed) {
      EXPECT_EQ(decision.refusal, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

// Pins the size of the grant table, so adding or removing a grant also means updating this count.
TEST(PermissionsTest, GrantTableHoldsNinetyNineCommands) {
  EXPECT_EQ(granted_command_count(), 99u);
}

}  // namespace
}  // namespace orvane

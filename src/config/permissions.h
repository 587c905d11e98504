// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Where the page asking for a native command comes from.
enum class PageOrigin {
  Local,   // a compiled-in page
  Remote,  // anything loaded from the network (the web application)
};

struct PermissionDecision {
  bool allowed = false;
  std::string refusal;  // "Command {} not allowed by ACL" when refused
};

// The grant table: a command is allowed only from a compiled-in page in the
// window labelled exactly "main". No page the program shows is compiled in,
// and the program exposes no bridge to pages at all, so in practice nothing
// is ever allowed; the table documents what a local page could reach.
PermissionDecision check_page_permission(std::string_view command, std::string_view window_label,
                                         PageOrigin origin);

// Number of commands in the grant table.
std::size_t granted_command_count();

}  // namespace orvane

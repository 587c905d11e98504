// SPDX-License-Identifier: MIT
// A Debian package's dependencies, settled before anything runs with
// administrator rights: "dpkg -i" would otherwise unpack a package whose
// dependencies are missing over the installed version and leave it
// unconfigured, the package system broken until someone repairs it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "update/install/install.h"
#include "update/update_error.h"

namespace orvane {

class CancelToken;

// The values of the "Pre-Depends" and "Depends" fields in `control_fields`
// (the "Field: value" lines that "dpkg-deb -f" prints, continuation lines
// starting with white space), joined by ", "; "" when there are none.
std::string dependency_list(std::string_view control_fields);

// Reads the package's dependencies with `programs.dpkg_deb` "-f"
// "/dev/stdin" (the sealed package on its standard input) and asks
// `programs.apt_get` "-s" "satisfy" whether they hold as the system stands:
// they do when it simulates no installation and no removal. Both run as the
// user; nothing changes. PackageInstallFailed "the package's dependencies are
// not installed: <list>" when they do not hold, or "cannot read the
// package's dependencies" when dpkg-deb fails; IoFailure when a program
// cannot start or the check is cancelled. Without apt-get (a system of dpkg
// alone) the dependencies are left to dpkg. Thread: a worker.
UpdateResult<std::monostate> check_debian_dependencies(int package_fd,
                                                       const SystemPrograms& programs,
                                                       const CancelToken* cancel);

}  // namespace orvane

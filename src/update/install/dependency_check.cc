// SPDX-License-Identifier: MIT
#include "update/install/dependency_check.h"

#include <unistd.h>

#include "base/cancel.h"
#include "update/install/process.h"

namespace orvane {
namespace {

// Control fields are a few KiB; apt's simulation lists one line per
// package. Output beyond these bounds is read and dropped.
constexpr std::size_t kMaxControlFields = 64 * 1024;
// Lines longer than this are cut; only their first five characters are ever tested, so the cut
// never changes the result.
constexpr std::size_t kMaxLine = 4096;

// substr clamps to a shorter text, so a text shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A carriage return is stripped only from the end, which covers CRLF line endings.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

UpdateError cancelled() {
  return UpdateError::make(UpdateErrorKind::IoFailure, "the installation was cancelled");
}

}  // namespace

// Trace: "Depends: a, b\n c\nPre-Depends: d" builds ",  a, b  c,  d", which splits into "a, b  c,
// d". A continuation adds no comma, so a clause that spans two lines stays one clause. Each field
// is opened with a comma so that its first clause never merges with the previous field's last one.
std::string dependency_list(std::string_view control_fields) {
  // The fields' values run together (a value may go on over continuation
  // lines), then split at commas: each clause once, in order.
  std::string values;
  bool in_dependency_field = false;
  while (!control_fields.empty()) {
    std::size_t end = control_fields.find('\n');
    std::string_view line = control_fields.substr(0, end);
    control_fields.remove_prefix(end == std::string_view::npos ? control_fields.size() : end + 1);
    std::string_view value;
    // A continuation line counts only while a dependency field is open; those of other fields are
    // dropped.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (!in_dependency_field) continue;
      value = line;
    } else {
      in_dependency_field = false;
      for (std::string_view field : {"Pre-Depends:", "Depends:"}) {
        if (starts_with(line, field)) {
          in_dependency_field = true;
          value = line.substr(field.size());
        }
      }
      if (!in_dependency_field) continue;
      values.push_back(',');
    }
    values.append(" ").append(value);
  }
  std::string out;
  std::string_view rest = values;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view clause = trim(rest.substr(0, comma));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    // Drops the empty clause in front of the leading comma, and any empty clause between commas.
    if (clause.empty()) continue;
    if (!out.empty()) out.append(", ");
    out.append(clause);
  }
  return out;
}

UpdateResult<std::monostate> check_debian_dependencies(int package_fd,
                                                       const SystemPrograms& programs,
                                                       const CancelToken* cancel) {
  std::string fields;
  {
    // The package descriptor becomes the child's standard input; stderr is discarded.
    ChildStreams streams{ChildStream::File, ChildStream::Pipe, ChildStream::Null};
    streams.in_file = package_fd;
    auto child = Child::spawn({programs.dpkg_deb, "-f", "/dev/stdin", "Pre-Depends", "Depends"},
                              streams, cancel);
    if (!child) return std::move(child).error();
    // Every piece is still read, even past the bound, so the child never blocks on a full pipe.
    // Text stops being kept once the bound is reached, so the last piece kept may run past it.
    auto read = child->read_stdout([&fields](std::string_view piece) {
      if (fields.size() < kMaxControlFields) fields.append(piece);
    });
    auto exit = child->wait();
    // The child is reaped before this check. Cancellation outranks any read or exit error.
    if (is_cancelled(cancel)) return cancelled();
    if (!read) return std::move(read).error();
    if (!exit) return std::move(exit).error();
    if (!exit->success()) {
      return UpdateError::make(UpdateErrorKind::PackageInstallFailed,
                               "cannot read the package's dependencies");
    }
  }
  const std::string dependencies = dependency_list(fields);
  // With nothing to check, or with no apt-get that can run, the dependencies are left to dpkg.
  if (dependencies.empty() || access(programs.apt_get.c_str(), X_OK) != 0) {
    return std::monostate{};
  }

  // "Inst" and "Remv" lines are what the simulation would change; anything
  // it would change means the dependencies do not hold now.
  bool changes = false;
  std::string line;
  // Pieces may split a line, so the line under construction persists between calls. A final line
  // without a newline is never tested.
  auto scan = [&changes, &line](std::string_view piece) {
    for (char c : piece) {
      if (c == '\n') {
        if (starts_with(line, "Inst ") || starts_with(line, "Remv ")) changes = true;
        line.clear();
      } else if (line.size() < kMaxLine) {
        line.push_back(c);
      }
    }
  };
  auto child = Child::spawn({programs.apt_get, "-s", "-q", "satisfy", dependencies},
                            ChildStreams{ChildStream::Null, ChildStream::Pipe, ChildStream::Null},
                            cancel);
  if (!child) return std::move(child).error();
  auto read = child->read_stdout(scan);
  auto exit = child->wait();
  if (is_cancelled(cancel)) return cancelled();
  if (!read) return std::move(read).error();
  if (!exit) return std::move(exit).error();
  // A failing apt-get is taken to mean that the dependencies do not hold.
  if (!exit->success() || changes) {
    return UpdateError::make(UpdateErrorKind::PackageInstallFailed,
                             "the package's dependencies are not installed: " + dependencies);
  }
  return std::monostate{};
}

}  // namespace orvane

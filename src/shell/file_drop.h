// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell_error.h"

typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;

namespace orvane {

// Files dragged in from another program (a file manager) and dropped onto a
// page. The web engine keeps dropped files out of the page's DataTransfer on
// this platform (only a file input under the pointer receives them), so an
// upload area of a web app would see a drop without files. The shell takes
// such drops itself and hands the files to the page in a drop event whose
// DataTransfer holds them, as browsers do; file paths never reach the page.

// At most this many bytes of dropped files in all are read for one drop.
inline constexpr std::uint64_t kMaxDroppedBytes = 64ull * 1024 * 1024;

// A drop whose reading makes no progress for this long is given up, so a
// mount that never answers cannot hold the window's drops.
inline constexpr int kDropStallSeconds = 10;

// The local paths named by a text/uri-list (RFC 2483): one URI a line, lines
// ended by CR LF or LF, "#" lines are comments. Only file: URIs of this
// machine (no host or "localhost") count; the rest are skipped.
std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list);

// One file as the page receives it.
struct DroppedFile {
  std::string name;           // base name, UTF-8
  std::string mime_type;      // "" when unknown, as browsers report it
  double modified_ms = 0;     // last modification, milliseconds since the epoch
  std::string contents;
};

// Reads the files among `paths` through a bounded reader. Directories and
// files that cannot be opened are skipped (logged). The whole drop is refused
// (ShellErrorKind::Io, saying why) when one of them is not a regular file
// (a FIFO, socket or device is never opened), is reached through a magic
// link of /proc (/proc/<pid>/fd/N and the like, which lead into a process's
// open files and memory), lies under /proc after its name is resolved or on
// a pseudo file system whose contents are made up when read (procfs, sysfs,
// debugfs and the like), is named by no directory (a deleted file, a
// memfd), yields other bytes than the size it reports, or when the files
// hold more than `max_total_bytes` in all: no file is read past the limit by
// more than one byte, so a drop is handed over whole or not at all. A set
// `cancellable` stops the reading with an error. `progress`, when given, is
// bumped after each file opened and each read that returns. Blocks on the
// disk; thread: any, run it on a worker.
ShellResult<std::vector<DroppedFile>> read_dropped_files(
    const std::vector<std::string>& paths, std::uint64_t max_total_bytes,
    GCancellable* cancellable = nullptr, std::atomic<std::uint64_t>* progress = nullptr);

// Makes `view` take files dropped from other programs and deliver them to the
// page as described above. The files are read on a worker, one drop at a time
// per view, so the window stays responsive; the page then receives them from
// the main loop, or nothing when the drop is refused (one warning record says
// why). A read without progress for kDropStallSeconds is given up with one
// record and frees the view for the next drop. Drags inside the page, and
// dragged text and links, stay with the engine. The handlers live as long as
// the view; a read still running when the view goes is cancelled. Thread: main
// only.
void install_file_drop(WebKitWebView* view);

}  // namespace orvane

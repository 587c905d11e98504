// SPDX-License-Identifier: MIT
#include "shell/file_drop.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "shell/gobject_ptr.h"

namespace orvane {
namespace {

constexpr const char kLogTarget[] = "shell_lib";
constexpr const char kStateKey[] = "orvane-file-drop";
// The page's scripts cannot reach or replace what the delivery script uses
// (DataTransfer, File, DragEvent) from a world of its own.
constexpr const char kScriptWorld[] = "orvane-file-drop";

// Runs as an async function with the arguments x, y (the drop point in CSS
// pixels of the viewport) and files ({"0": {name, type, modified, data}, ...},
// data in base64). Dispatches a drop event carrying the files at the element
// under the point; a file input that the page leaves alone receives the
// files, as it would from the engine.
constexpr const char kDeliverScript[] = R"js(
const target = document.elementFromPoint(x, y) || document.body || document.documentElement;
if (!target) return false;
const transfer = new DataTransfer();
for (const key of Object.keys(files).sort((a, b) => a - b)) {
  const file = files[key];
  let bytes;
  if (typeof Uint8Array.fromBase64 === 'function') {
    bytes = Uint8Array.fromBase64(file.data);
  } else {
    const text = atob(file.data);
    bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  }
  transfer.items.add(new File([bytes], file.name, {type: file.type, lastModified: file.modified}));
}
const drop = new DragEvent('drop', {bubbles: true, cancelable: true, composed: true,
                                    clientX: x, clientY: y, dataTransfer: transfer});
if (!target.dispatchEvent(drop)) return true;
if (target instanceof HTMLInputElement && target.type === 'file' && !target.disabled) {
  let chosen = transfer;
  if (!target.multiple && transfer.files.length > 1) {
    chosen = new DataTransfer();
    chosen.items.add(transfer.files[0]);
  }
  target.files = chosen.files;
  target.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
  target.dispatchEvent(new Event('change', {bubbles: true}));
  return true;
}
return false;
)js";

// How far the worker reading a drop has come. The worker bumps `steps`
// after each file it opens and each read that returns; the main thread
// watches it. `abandoned` is the main thread's alone.
struct DropProgress {
  std::atomic<std::uint64_t> steps{0};
  bool abandoned = false;
};

// A main-loop source that removes itself when destroyed or reset.
class WatchSource {
 public:
  WatchSource() = default;
  WatchSource(const WatchSource&) = delete;
  WatchSource& operator=(const WatchSource&) = delete;
  ~WatchSource() { reset(); }
  void start(guint id) {
    reset();
    id_ = id;
  }
  void reset() {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0u));
  }
  // The source has ended itself (its callback returned G_SOURCE_REMOVE).
  void forget() { id_ = 0; }

 private:
  guint id_ = 0;
};

// The URI list of the drag in progress, as the engine requested it from the
// drag source while the pointer entered the view, and the read of the last
// drop, which the state cancels when the view goes. The slot `reading` is
// free again when the read ends or is abandoned for making no progress.
struct FileDropState {
  GObjectPtr<GdkDragContext> context;
  std::string uri_list;
  GObjectPtr<GCancellable> reading;  // set while a drop is read
  std::shared_ptr<DropProgress> progress;
  std::uint64_t seen_steps = 0;
  int still_seconds = 0;
  WatchSource watch;

  void free_slot() {
    reading = GObjectPtr<GCancellable>();
    progress.reset();
    watch.reset();
  }
};

void delete_state(gpointer data) {
  auto* state = static_cast<FileDropState*>(data);
  if (state->reading) g_cancellable_cancel(state->reading.get());
  delete state;
}

struct GVariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Frees the file's contents as soon as they are encoded: a large drop is
// held only once more, as base64.
GVariant* file_variant(DroppedFile& file) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(file.name.c_str()));
  g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string(file.mime_type.c_str()));
  g_variant_builder_add(&builder, "{sv}", "modified", g_variant_new_double(file.modified_ms));
  gchar* data = g_base64_encode(reinterpret_cast<const guchar*>(file.contents.data()),
                                file.contents.size());
  std::string().swap(file.contents);
  g_variant_builder_add(&builder, "{sv}", "data", g_variant_new_take_string(data));
  return g_variant_builder_end(&builder);
}

// The arguments of the delivery script; (x, y) in CSS pixels.
GVariantPtr delivery_arguments(std::vector<DroppedFile>& files, double x, double y) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE_VARDICT);
  for (std::size_t i = 0; i < files.size(); ++i) {
    g_variant_builder_add(&list, "{sv}", std::to_string(i).c_str(), file_variant(files[i]));
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "x", g_variant_new_double(x));
  g_variant_builder_add(&arguments, "{sv}", "y", g_variant_new_double(y));
  g_variant_builder_add(&arguments, "{sv}", "files", g_variant_builder_end(&list));
  return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&arguments)));
}

// One drop on its way from the worker that reads it to the page.
struct DropRead {
  std::vector<std::string> paths;
  double x = 0;
  double y = 0;
  std::shared_ptr<DropProgress> progress;
  // Set by the worker: the script's arguments, or why nothing goes.
  GVariantPtr arguments;
  std::string refusal;
};

void delete_drop_read(gpointer data) { delete static_cast<DropRead*>(data); }

// A weak reference to the view that a drop landed on.
struct ViewRef {
  explicit ViewRef(GtkWidget* view) { g_weak_ref_init(&ref, view); }
  ~ViewRef() { g_weak_ref_clear(&ref); }
  ViewRef(const ViewRef&) = delete;
  ViewRef& operator=(const ViewRef&) = delete;
  GWeakRef ref;
};

// Thread: a GLib worker. Touches nothing but its DropRead.
void read_drop_thread(GTask* task, gpointer, gpointer task_data, GCancellable* cancellable) {
  auto& read = *static_cast<DropRead*>(task_data);
  auto files = read_dropped_files(read.paths, kMaxDroppedBytes, cancellable, &read.progress->steps);
  if (!files.ok()) {
    read.refusal = files.error().message;
  } else if (files->empty()) {
    read.refusal = "none of the dropped files could be read";
  } else {
    read.arguments = delivery_arguments(*files, read.x, read.y);
  }
  g_task_return_boolean(task, TRUE);
}

// Back on the main thread. `user_data` is a weak reference to the view, so a
// window closed meanwhile receives nothing.
void drop_read_cb(GObject*, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<ViewRef> weak(static_cast<ViewRef*>(user_data));
  auto view =
      GObjectPtr<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&weak->ref)));
  auto& read = *static_cast<DropRead*>(g_task_get_task_data(G_TASK(result)));
  // An abandoned read was recorded when it was given up, and its slot may
  // belong to a later drop by now.
  if (read.progress->abandoned) return;
  if (!read.arguments) {
    log::warning(kLogTarget, "dropped files not handed to the page: " + read.refusal);
  }
  if (!view) return;
  auto* state = static_cast<FileDropState*>(g_object_get_data(G_OBJECT(view.get()), kStateKey));
  if (state != nullptr && state->reading.get() == g_task_get_cancellable(G_TASK(result))) {
    state->free_slot();
  }
  if (!read.arguments) return;
  webkit_web_view_call_async_javascript_function(view.get(), kDeliverScript, -1,
                                                 read.arguments.get(), kScriptWorld, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// Every second while a drop is read, on the main thread. A worker stuck in
// read() on a mount that never answers cannot be interrupted; after
// kDropStallSeconds without progress the drop is given up: one record, the
// slot is free for the next drop, and whatever the worker returns one day is
// dropped unseen (its task still owns everything it touches).
gboolean watch_drop_cb(gpointer user_data) {
  auto& state = *static_cast<FileDropState*>(user_data);
  if (!state.reading || !state.progress) {
    state.watch.forget();
    return G_SOURCE_REMOVE;
  }
  const std::uint64_t steps = state.progress->steps.load(std::memory_order_relaxed);
  if (steps != state.seen_steps) {
    state.seen_steps = steps;
    state.still_seconds = 0;
    return G_SOURCE_CONTINUE;
  }
  if (++state.still_seconds < kDropStallSeconds) return G_SOURCE_CONTINUE;
  log::warning(kLogTarget, "dropped files not handed to the page: reading them made no progress "
                           "for " + std::to_string(kDropStallSeconds) + " seconds");
  state.progress->abandoned = true;
  g_cancellable_cancel(state.reading.get());
  state.watch.forget();
  state.free_slot();
  return G_SOURCE_REMOVE;
}

// Runs before the engine's own handler, which still gets the data.
void drag_data_received_cb(GtkWidget*, GdkDragContext* context, gint, gint,
                           GtkSelectionData* data, guint, guint, gpointer user_data) {
  auto& state = *static_cast<FileDropState*>(user_data);
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) {
    return;
  }
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  state.context = GObjectPtr<GdkDragContext>::ref(context);
  state.uri_list.assign(bytes != nullptr && length > 0 ? reinterpret_cast<const char*>(bytes) : "",
                        length > 0 ? static_cast<std::size_t>(length) : 0);
}

// Runs before the engine's handler; returning TRUE keeps the drop from it.
gboolean drag_drop_cb(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer user_data) {
  auto& state = *static_cast<FileDropState*>(user_data);
  // Text or an element dragged inside this program: the engine's.
  if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
  if (state.context.get() != context) return FALSE;
  std::string uri_list = std::move(state.uri_list);
  state.uri_list.clear();
  state.context = GObjectPtr<GdkDragContext>();
  std::vector<std::string> paths = local_paths_from_uri_list(uri_list);
  // Links dragged from a browser: the engine's.
  if (paths.empty()) return FALSE;

  // The shell takes the drop whatever the files turn out to be; the page
  // gets them later, or nothing.
  gtk_drag_finish(context, TRUE, FALSE, time);
  if (state.reading) {
    log::warning(kLogTarget,
                 "dropped files not handed to the page: an earlier drop is still being read");
    return TRUE;
  }
  auto read = std::make_unique<DropRead>();
  read->paths = std::move(paths);
  // Widget coordinates are CSS pixels at zoom 1.
  double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
  if (zoom <= 0) zoom = 1;
  read->x = x / zoom;
  read->y = y / zoom;
  read->progress = std::make_shared<DropProgress>();
  state.reading = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  state.progress = read->progress;
  state.seen_steps = 0;
  state.still_seconds = 0;
  state.watch.start(g_timeout_add_seconds(1, watch_drop_cb, &state));
  // The task owns the read; the state can cancel it; the callback always
  // runs, on this thread, and frees the weak reference.
  auto task = GObjectPtr<GTask>::adopt(
      g_task_new(nullptr, state.reading.get(), drop_read_cb, new ViewRef(widget)));
  g_task_set_task_data(task.get(), read.release(), delete_drop_read);
  g_task_run_in_thread(task.get(), read_drop_thread);
  return TRUE;
}

// The MIME type browsers would report: from the name and the first bytes;
// "" for unknown.
std::string mime_type_of(const std::string& name, std::string_view contents) {
  GCharPtr content_type(g_content_type_guess(
      name.c_str(), reinterpret_cast<const guchar*>(contents.data()),
      std::min<std::size_t>(contents.size(), 4096), nullptr));
  if (!content_type) return "";
  GCharPtr mime(g_content_type_get_mime_type(content_type.get()));
  if (!mime || std::string_view(mime.get()) == "application/octet-stream") return "";
  return mime.get();
}

std::string errno_text(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

// File systems whose files the kernel makes up when they are read: their
// reported size says nothing, and their contents are the machine's state
// (an environment, page tables, counters), never a user's document.
bool is_pseudo_file_system(unsigned long type) {
  static const unsigned long kPseudo[] = {
      PROC_SUPER_MAGIC,   SYSFS_MAGIC,         DEBUGFS_MAGIC,      TRACEFS_MAGIC,
      SECURITYFS_MAGIC,   SELINUX_MAGIC,       SMACK_MAGIC,        CGROUP_SUPER_MAGIC,
      CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC,       DEVPTS_SUPER_MAGIC, PSTOREFS_MAGIC,
      EFIVARFS_MAGIC,     BINFMTFS_MAGIC,      NSFS_MAGIC,         0x62656570 /* configfs */,
      0x65735543 /* fusectl */,
  };
  return std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo);
}

ShellError refused(std::string message) {
  return ShellError{ShellErrorKind::Io, std::move(message)};
}

// An open descriptor, closed on destruction.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// What becomes of one dropped path; a refusal of the whole drop is an error.
enum class Verdict { Read, Skip };

// Looks at `path` before anything is opened: a FIFO, socket or device is
// refused without opening it (opening may block or act on the device).
ShellResult<Verdict> check_path(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    log::warning(kLogTarget, "dropped file skipped: " + path + ": " + errno_text(errno));
    return Verdict::Skip;
  }
  // Directories have no contents to hand over.
  if (S_ISDIR(info.st_mode)) return Verdict::Skip;
  if (!S_ISREG(info.st_mode)) return refused(path + " is not a regular file");
  return Verdict::Read;
}

// Opens `path` for reading without passing through a magic link of /proc
// (/proc/<pid>/fd/N, exe, cwd, root, map_files): such a link reaches a
// process's open files and memory, whatever their names. Kernels before
// 5.6 (and some sandboxes' filters) lack openat2; there the checks on the
// opened file stand alone.
// Non-blocking: if the name has meanwhile become a FIFO, the open does not
// wait for a writer; the checks on the descriptor refuse it.
int open_without_magic_links(const std::string& path) {
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  // ENOSYS: an older kernel; EPERM: a sandbox whose filter does not know
  // the call (an open that is truly not permitted fails again below).
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return ::open(path.c_str(), static_cast<int>(how.flags));
}

// Where the open file lies, as the kernel resolved its name; "" when that
// cannot be told.
std::string resolved_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t length = ::readlink(link, target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::string();
  return std::string(target, static_cast<std::size_t>(length));
}

bool is_under_proc(std::string_view path) { return path == "/proc" || path.starts_with("/proc/"); }

// Reads one regular file of a real file system, at most `room` bytes.
// Skips (nullopt) what cannot be opened; refuses what is not such a file,
// what is reached through /proc or lies there, what no directory names any
// more (a deleted file, a memfd), what holds more than `room` bytes, and
// what yields another count of bytes than its size. Bumps `progress` after
// the open and after each read.
ShellResult<std::optional<DroppedFile>> read_one(const std::string& path, std::uint64_t room,
                                                 std::uint64_t max_total_bytes,
                                                 GCancellable* cancellable,
                                                 std::atomic<std::uint64_t>* progress) {
  const auto step = [progress] {
    if (progress != nullptr) progress->fetch_add(1, std::memory_order_relaxed);
  };
  auto verdict = check_path(path);
  if (!verdict.ok()) return verdict.error();
  if (*verdict == Verdict::Skip) return std::optional<DroppedFile>();
  Fd file{open_without_magic_links(path)};
  if (file.fd < 0 && errno == ELOOP) {
    // The name was examined a moment ago, so this is no loop of symbolic
    // links but a link the kernel makes up.
    return refused(path + " leads through a process's link in /proc");
  }
  if (file.fd < 0) {
    log::warning(kLogTarget, "dropped file skipped: " + path + ": " + errno_text(errno));
    return std::optional<DroppedFile>();
  }
  step();
  struct stat info;
  struct statfs fs;
  if (::fstat(file.fd, &info) != 0 || ::fstatfs(file.fd, &fs) != 0) {
    return refused(path + " cannot be examined: " + errno_text(errno));
  }
  if (S_ISDIR(info.st_mode)) return std::optional<DroppedFile>();
  if (!S_ISREG(info.st_mode)) return refused(path + " is not a regular file");
  if (is_pseudo_file_system(static_cast<unsigned long>(fs.f_type))) {
    return refused(path + " lies on a pseudo file system");
  }
  if (info.st_nlink == 0) {
    return refused(path + " is no file of any directory (deleted, or kept in memory only)");
  }
  // Something mounted over a part of /proc (a container's FUSE files) is
  // no pseudo file system, yet no user's document either.
  if (is_under_proc(resolved_path(file.fd))) return refused(path + " lies under /proc");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > room) {
    return refused("the dropped files hold more than " + std::to_string(max_total_bytes) +
                   " bytes");
  }
  // One byte more than the size tells a file that grew from one that did not.
  std::string contents(size + 1, '\0');
  std::uint64_t got = 0;
  // Small enough that a slow but working network mount shows progress.
  constexpr std::uint64_t kChunk = 256 << 10;
  while (got < contents.size()) {
    if (g_cancellable_is_cancelled(cancellable)) return refused("the drop was cancelled");
    ssize_t n = ::read(file.fd, contents.data() + got,
                       static_cast<std::size_t>(std::min(kChunk, contents.size() - got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refused(path + " cannot be read: " + errno_text(errno));
    step();
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  if (got != size) {
    return refused(path + " changed while it was read (" + std::to_string(got) +
                   (got > size ? " or more" : "") + " bytes read, " + std::to_string(size) +
                   " expected)");
  }
  contents.resize(size);
  DroppedFile dropped;
  GCharPtr name(g_filename_display_basename(path.c_str()));
  dropped.name = name.get();
  dropped.mime_type = mime_type_of(dropped.name, contents);
  dropped.modified_ms = static_cast<double>(info.st_mtim.tv_sec) * 1000.0 +
                        static_cast<double>(info.st_mtim.tv_nsec) / 1.0e6;
  dropped.contents = std::move(contents);
  return std::optional<DroppedFile>(std::move(dropped));
}

}  // namespace

std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    std::size_t end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string uri(line);
    char* host = nullptr;
    GCharPtr path(g_filename_from_uri(uri.c_str(), &host, nullptr));
    GCharPtr host_holder(host);
    if (!path) continue;
    if (host != nullptr && std::string_view(host) != "localhost") continue;
    paths.emplace_back(path.get());
  }
  return paths;
}

ShellResult<std::vector<DroppedFile>> read_dropped_files(const std::vector<std::string>& paths,
                                                         std::uint64_t max_total_bytes,
                                                         GCancellable* cancellable,
                                                         std::atomic<std::uint64_t>* progress) {
  std::vector<DroppedFile> files;
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    auto file = read_one(path, max_total_bytes - total, max_total_bytes, cancellable, progress);
    if (!file.ok()) return file.error();
    if (!*file) continue;
    total += (*file)->contents.size();
    files.push_back(std::move(**file));
  }
  return files;
}

void install_file_drop(WebKitWebView* view) {
  auto* state = new FileDropState();
  g_object_set_data_full(G_OBJECT(view), kStateKey, state, delete_state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(drag_data_received_cb), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(drag_drop_cb), state);
}

}  // namespace orvane

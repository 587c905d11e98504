// SPDX-License-Identifier: MIT
#include "shell/file_drop.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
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

// The URI list of the drag in progress, as the engine requested it from the
// drag source while the pointer entered the view.
struct FileDropState {
  GObjectPtr<GdkDragContext> context;
  std::string uri_list;
};

void delete_state(gpointer data) { delete static_cast<FileDropState*>(data); }

struct GVariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

GVariant* file_variant(const DroppedFile& file) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(file.name.c_str()));
  g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string(file.mime_type.c_str()));
  g_variant_builder_add(&builder, "{sv}", "modified", g_variant_new_double(file.modified_ms));
  GCharPtr data(g_base64_encode(reinterpret_cast<const guchar*>(file.contents.data()),
                                file.contents.size()));
  g_variant_builder_add(&builder, "{sv}", "data", g_variant_new_string(data.get()));
  return g_variant_builder_end(&builder);
}

void deliver_to_page(WebKitWebView* view, const std::vector<DroppedFile>& files, int x, int y) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE_VARDICT);
  for (std::size_t i = 0; i < files.size(); ++i) {
    g_variant_builder_add(&list, "{sv}", std::to_string(i).c_str(), file_variant(files[i]));
  }
  // Widget coordinates are CSS pixels at zoom 1.
  double zoom = webkit_web_view_get_zoom_level(view);
  if (zoom <= 0) zoom = 1;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "x", g_variant_new_double(x / zoom));
  g_variant_builder_add(&arguments, "{sv}", "y", g_variant_new_double(y / zoom));
  g_variant_builder_add(&arguments, "{sv}", "files", g_variant_builder_end(&list));
  GVariantPtr packed(g_variant_ref_sink(g_variant_builder_end(&arguments)));
  webkit_web_view_call_async_javascript_function(view, kDeliverScript, -1, packed.get(),
                                                 kScriptWorld, nullptr, nullptr, nullptr,
                                                 nullptr);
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
  state = FileDropState{};
  std::vector<std::string> paths = local_paths_from_uri_list(uri_list);
  // Links dragged from a browser: the engine's.
  if (paths.empty()) return FALSE;

  bool delivered = false;
  auto files = read_dropped_files(paths, kMaxDroppedBytes);
  if (!files.ok()) {
    log::warning(kLogTarget, "dropped files not handed to the page: " + files.error().message);
  } else if (files->empty()) {
    log::warning(kLogTarget, "none of the dropped files could be read");
  } else {
    deliver_to_page(WEBKIT_WEB_VIEW(widget), *files, x, y);
    delivered = true;
  }
  gtk_drag_finish(context, delivered, FALSE, time);
  return TRUE;
}

std::string mime_type_of(GFileInfo* info) {
  const char* content_type = g_file_info_get_content_type(info);
  if (content_type == nullptr) return "";
  GCharPtr mime(g_content_type_get_mime_type(content_type));
  if (!mime || std::string_view(mime.get()) == "application/octet-stream") return "";
  return mime.get();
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
                                                         std::uint64_t max_total_bytes) {
  std::vector<DroppedFile> files;
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GError* raw_error = nullptr;
    auto info = GObjectPtr<GFileInfo>::adopt(g_file_query_info(
        file.get(),
        G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE
        "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_TIME_MODIFIED
        "," G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC,
        G_FILE_QUERY_INFO_NONE, nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!info) {
      log::warning(kLogTarget, "dropped file skipped: " + std::string(error->message));
      continue;
    }
    // Directories and devices have no contents to hand over.
    if (g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) continue;
    auto size = static_cast<std::uint64_t>(g_file_info_get_size(info.get()));
    if (size > max_total_bytes - total) {
      return ShellError{ShellErrorKind::Io, "the dropped files hold more than " +
                                                std::to_string(max_total_bytes) + " bytes"};
    }
    char* contents = nullptr;
    gsize length = 0;
    if (!g_file_load_contents(file.get(), nullptr, &contents, &length, nullptr, &raw_error)) {
      GErrorPtr load_error(raw_error);
      log::warning(kLogTarget, "dropped file skipped: " + std::string(load_error->message));
      continue;
    }
    GCharPtr contents_holder(contents);
    // The file may have grown since it was measured.
    if (length > max_total_bytes - total) {
      return ShellError{ShellErrorKind::Io, "the dropped files hold more than " +
                                                std::to_string(max_total_bytes) + " bytes"};
    }
    total += length;
    DroppedFile dropped;
    GCharPtr name(g_filename_display_basename(path.c_str()));
    dropped.name = name.get();
    dropped.mime_type = mime_type_of(info.get());
    dropped.modified_ms =
        static_cast<double>(g_file_info_get_attribute_uint64(info.get(),
                                                             G_FILE_ATTRIBUTE_TIME_MODIFIED)) *
            1000.0 +
        g_file_info_get_attribute_uint32(info.get(), G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC) /
            1000.0;
    dropped.contents.assign(contents, length);
    files.push_back(std::move(dropped));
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

// SPDX-License-Identifier: MIT
// Preloaded into the program by tray_test.py: a session bus whose first
// handshake takes two seconds, as on a loaded desktop.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>

/* The session bus's first handshake takes two seconds; once a connection is
   set up, the shared connection is handed out at once. */
static gboolean set_up = FALSE;

typedef struct {
  GAsyncReadyCallback callback;
  gpointer user_data;
  GObject* source;
  GAsyncResult* result;
} Pending;

static gboolean deliver(gpointer data) {
  Pending* pending = data;
  set_up = TRUE;
  pending->callback(pending->source, pending->result, pending->user_data);
  g_object_unref(pending->result);
  g_free(pending);
  return G_SOURCE_REMOVE;
}

static void hold(GObject* source, GAsyncResult* result, gpointer data) {
  Pending* pending = data;
  pending->source = source;
  pending->result = g_object_ref(result);
  if (set_up) deliver(pending);
  else g_timeout_add(2000, deliver, pending);
}

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
               gpointer user_data) {
  void (*real)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer) =
      dlsym(RTLD_NEXT, "g_bus_get");
  Pending* pending = g_new0(Pending, 1);
  pending->callback = callback;
  pending->user_data = user_data;
  real(type, cancellable, hold, pending);
}

GDBusConnection* g_bus_get_sync(GBusType type, GCancellable* cancellable, GError** error) {
  GDBusConnection* (*real)(GBusType, GCancellable*, GError**) =
      dlsym(RTLD_NEXT, "g_bus_get_sync");
  if (!set_up) g_usleep(2 * G_USEC_PER_SEC);
  set_up = TRUE;
  return real(type, cancellable, error);
}

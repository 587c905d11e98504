// SPDX-License-Identifier: MIT
#include "menus/activation_token.h"

#include <gio/gio.h>

#include <utility>

namespace orvane {
namespace {

// The interface and member that a panel uses for the token call. A message must match both before
// the filter takes it off the connection.
constexpr const char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr const char kProvideTokenMethod[] = "ProvideXdgActivationToken";

// Only method calls qualify, so a signal or reply with these names passes through untouched. A
// message lacking either name yields false.
bool is_token_call(GDBusMessage* message) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  return interface != nullptr && member != nullptr &&
         g_strcmp0(interface, kItemInterface) == 0 && g_strcmp0(member, kProvideTokenMethod) == 0;
}

}  // namespace

// The byte length is checked before any decoding, so a 1025-byte string is refused at once. After
// UTF-8 validation, each code point is tested: "ab\tc" is refused for its tab. On success a copy
// is returned, so the token outlives `text`.
std::optional<std::string> valid_activation_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxActivationTokenBytes) return std::nullopt;
  const char* end = nullptr;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) return std::nullopt;
  // Stepping with g_utf8_next_char relies on the validation above; on invalid input it could run
  // past the end.
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (g_unichar_iscntrl(c) || c == 0) return std::nullopt;
  }
  return std::string(text);
}

// Read and written on the main thread only. The destructor sets `alive` to false and empties
// `on_token`, and queued calls check `alive` before calling the handler.
struct ActivationTokenReceiver::State {
  bool alive = true;  // main thread only
  TokenHandler on_token;
};

namespace {

using StatePtr = std::shared_ptr<ActivationTokenReceiver::State>;

}  // namespace

// A call taken from the worker thread, answered on the main thread.
struct QueuedTokenCall {
  // A shared reference, so State stays valid for a queued call even after the receiver is
  // destroyed.
  std::shared_ptr<ActivationTokenReceiver::State> state;
  GDBusConnection* connection;  // one reference held
  GDBusMessage* call;           // one reference held
  // Runs through delete_queued_call when the idle source is destroyed, whether or not
  // answer_token_call ran, so both references are always released.
  ~QueuedTokenCall() {
    g_object_unref(call);
    g_object_unref(connection);
  }
};

namespace {

// Runs on the main thread. A body of any type other than one string, or no body, counts as
// invalid. The panel is answered first, and only afterwards is the token handed on.
gboolean answer_token_call(gpointer data) {
  auto* queued = static_cast<QueuedTokenCall*>(data);
  GVariant* body = g_dbus_message_get_body(queued->call);
  std::optional<std::string> token;
  // "(&s)" borrows the string from the body instead of copying it; the body lives as long as
  // `queued->call`.
  if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
    const char* text = nullptr;
    g_variant_get(body, "(&s)", &text);
    token = valid_activation_token(text);
  }
  GDBusMessage* reply = nullptr;
  if (token) {
    reply = g_dbus_message_new_method_reply(queued->call);
  } else {
    // An invalid token gets an InvalidArgs error and is never passed to the handler.
    reply = g_dbus_message_new_method_error_literal(
        queued->call, "org.freedesktop.DBus.Error.InvalidArgs",
        "the activation token is not a short printable string");
  }
  // Errors from sending are not collected; the reply is sent once, either way.
  g_dbus_connection_send_message(queued->connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                 nullptr, nullptr);
  g_object_unref(reply);
  // A receiver destroyed after the call was queued still has the panel answered, but its handler
  // is skipped.
  if (token && queued->state->alive && queued->state->on_token) {
    queued->state->on_token(std::move(*token));
  }
  // G_SOURCE_REMOVE makes the source run once; its destroy notify then deletes the
  // QueuedTokenCall.
  return G_SOURCE_REMOVE;
}

void delete_queued_call(gpointer data) { delete static_cast<QueuedTokenCall*>(data); }

// Runs on the GDBus worker thread: touches nothing but the message and
// queues the rest for the main thread.
GDBusMessage* token_filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                           gpointer data) {
  // Outgoing messages and every other incoming message are returned unchanged, so normal dispatch
  // goes on.
  if (!incoming || !is_token_call(message)) return message;
  // Copies the shared State pointer and takes a new reference on the connection. The message's
  // reference is adopted rather than added to.
  auto* queued = new QueuedTokenCall{*static_cast<StatePtr*>(data),
                                     G_DBUS_CONNECTION(g_object_ref(connection)), message};
  // The filter owns `message`; the queued call keeps that reference.
  GSource* source = g_idle_source_new();
  // The same priority and context as Application::post_to_main, so queued token calls share the
  // loop's ordinary task order.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, answer_token_call, queued, delete_queued_call);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  // Returning nullptr withdraws the message, so the indicator library never receives the call.
  return nullptr;
}

// Frees the heap StatePtr given to add_filter; GDBus calls it once the filter is removed.
void delete_filter_state(gpointer data) { delete static_cast<StatePtr*>(data); }

}  // namespace

// State is created even for a null connection, so the destructor can always dereference `state_`.
ActivationTokenReceiver::ActivationTokenReceiver(GDBusConnection* connection,
                                                 TokenHandler on_token)
    : state_(std::make_shared<State>()) {
  state_->on_token = std::move(on_token);
  // With no connection, no filter is installed and `connection_` stays null, which the destructor
  // checks.
  if (connection == nullptr) return;
  connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  // The filter gets its own heap copy of the shared pointer; that copy is what keeps State alive
  // for the worker thread.
  filter_id_ = g_dbus_connection_add_filter(connection_, token_filter, new StatePtr(state_),
                                            delete_filter_state);
}

// Marking the state dead comes before removing the filter, so calls already queued are answered
// without running the handler.
ActivationTokenReceiver::~ActivationTokenReceiver() {
  state_->alive = false;
  state_->on_token = nullptr;
  if (connection_ == nullptr) return;
  // After removal no new calls are queued; those already queued hold their own references.
  g_dbus_connection_remove_filter(connection_, filter_id_);
  g_object_unref(connection_);
}

}  // namespace orvane

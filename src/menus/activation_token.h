// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GDBusConnection GDBusConnection;

namespace orvane {

// The longest activation token accepted from a panel. Tokens are short
// opaque names (GNOME's startup ids, KWin's serial-based names); a longer
// one is refused rather than kept.
inline constexpr std::size_t kMaxActivationTokenBytes = 1024;

// The token, when `text` is one a compositor could have issued: non-empty,
// at most kMaxActivationTokenBytes, valid UTF-8 and free of control
// characters. Nothing otherwise.
std::optional<std::string> valid_activation_token(std::string_view text);

// Answers the StatusNotifierItem method ProvideXdgActivationToken(s) for the
// process's tray item. Panels call it just before they deliver an activation
// (a menu click included) so that the window the activation brings forward
// may take the focus on compositors that refuse focus without a token.
//
// The indicator library exports the item without that method and answers it
// with UnknownMethod, after which a panel stops offering tokens. The call is
// therefore taken from the connection before the library sees it. GDBus
// filters run on its worker thread: the call is handed to the main thread,
// which answers it and passes the token to `on_token`, in the order the
// panel sent it, so before the activation that follows it.
class ActivationTokenReceiver {
 public:
  using TokenHandler = std::function<void(std::string token)>;
  // `connection` is the one the tray item is exported on; nothing is
  // received when it is null. Thread: main.
  ActivationTokenReceiver(GDBusConnection* connection, TokenHandler on_token);
  ~ActivationTokenReceiver();
  ActivationTokenReceiver(const ActivationTokenReceiver&) = delete;
  ActivationTokenReceiver& operator=(const ActivationTokenReceiver&) = delete;

  struct State;  // shared with the filter; defined with it

 private:
  GDBusConnection* connection_ = nullptr;  // one reference held
  unsigned filter_id_ = 0;
  // Shared with the filter and with calls queued for the main thread, which
  // may outlive this object; it only tells them whether it still exists.
  std::shared_ptr<State> state_;
};

}  // namespace orvane

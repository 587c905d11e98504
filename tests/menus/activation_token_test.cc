// SPDX-License-Identifier: MIT
// Activation tokens that a panel hands to the tray item over D-Bus: which
// texts are accepted, and the receiver on a real private bus, next to an
// exported item that, like the indicator library's, knows no such method.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "menus/activation_token.h"
#include "shell/gobject_ptr.h"

namespace orvane {
namespace {

constexpr const char kItemPath[] = "/org/ayatana/NotificationItem/orvane_test";
constexpr const char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr const char kUnknownMethod[] = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr const char kInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";

struct TokenCase {
  const char* name;
  std::string text;
  bool accepted;
};

TEST(ActivationTokenTest, AcceptsOnlyShortPrintableUtf8) {
  const std::vector<TokenCase> cases = {
      {"gnome startup id", "gnome-shell/true/4242-1-host_TIME1234567", true},
      {"kwin token", "kwin-7", true},
      {"non-ascii host", "desk-\xc3\xa9t\xc3\xa9_TIME9", true},
      {"longest", std::string(kMaxActivationTokenBytes, 'a'), true},
      {"empty", "", false},
      {"one byte too long", std::string(kMaxActivationTokenBytes + 1, 'a'), false},
      {"newline", "token\nsecond-line", false},
      {"escape", "tok\x1b[2Jen", false},
      {"delete", "tok\x7f" "en", false},
      {"invalid utf-8", "tok\xc3(en", false},
      {"truncated utf-8", "token\xe2\x82", false},
  };
  for (const auto& c : cases) {
    auto token = valid_activation_token(c.text);
    EXPECT_EQ(token.has_value(), c.accepted) << c.name;
    if (token) {
      EXPECT_EQ(*token, c.text) << c.name;
    }
  }
}

GDBusConnection* connect_to(const char* address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return connection;
}

// The item as the indicator library exports it: its interface has no
// ProvideXdgActivationToken, so GDBus answers that with UnknownMethod.
// Records what reached it, in order, into `log`.
const char kItemXml[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "</method></interface></node>";

void item_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
               GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<std::vector<std::string>*>(data)->push_back(std::string("item:") + method);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// A private bus with the item on one connection and a panel on another.
class ReceiverTest : public testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    item_ = connect_to(g_test_dbus_get_bus_address(bus_));
    panel_ = connect_to(g_test_dbus_get_bus_address(bus_));
    ASSERT_NE(item_, nullptr);
    ASSERT_NE(panel_, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static const GDBusInterfaceVTable vtable = {item_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(item_, kItemPath, node->interfaces[0],
                                                      &vtable, &log_, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    ASSERT_NE(registration_, 0u);
  }

  void TearDown() override {
    if (registration_ != 0) g_dbus_connection_unregister_object(item_, registration_);
    if (panel_ != nullptr) g_object_unref(panel_);
    if (item_ != nullptr) g_object_unref(item_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Calls `method` on the item as the panel and runs the loop until the
  // answer comes: nothing for success, else the D-Bus error name.
  std::optional<std::string> call(const char* method, GVariant* parameters) {
    struct Answer {
      bool done = false;
      std::optional<std::string> error;
    } answer;
    g_dbus_connection_call(
        panel_, g_dbus_connection_get_unique_name(item_), kItemPath, kItemInterface, method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Answer*>(data);
          GError* error = nullptr;
          GVariant* value =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (value != nullptr) g_variant_unref(value);
          if (error != nullptr) {
            GCharPtr name(g_dbus_error_get_remote_error(error));
            out->error = name.get() != nullptr ? name.get() : error->message;
            g_error_free(error);
          }
          out->done = true;
        },
        &answer);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answer.done && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    EXPECT_TRUE(answer.done) << method << " got no answer";
    return answer.error;
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* item_ = nullptr;
  GDBusConnection* panel_ = nullptr;
  unsigned registration_ = 0;
  std::vector<std::string> log_;
};

TEST_F(ReceiverTest, TakesTheTokenBeforeTheItemAndKeepsTheOrderOfCalls) {
  auto receiver = std::make_unique<ActivationTokenReceiver>(
      item_, [this](std::string token) { log_.push_back("token:" + token); });

  // A panel does not wait for the token's answer before it activates, so
  // the activation must still come after the token.
  EXPECT_EQ(call("ProvideXdgActivationToken", g_variant_new("(s)", "gnome-shell/x_TIME5")),
            std::nullopt);
  EXPECT_EQ(call("Activate", g_variant_new("(ii)", 0, 0)), std::nullopt);
  EXPECT_EQ(log_, (std::vector<std::string>{"token:gnome-shell/x_TIME5", "item:Activate"}));

  // Refused texts get a clear error and never reach the program or the item.
  log_.clear();
  EXPECT_EQ(call("ProvideXdgActivationToken", g_variant_new("(s)", "")), kInvalidArgs);
  EXPECT_EQ(call("ProvideXdgActivationToken", g_variant_new("(s)", "two\nlines")), kInvalidArgs);
  std::string long_token(kMaxActivationTokenBytes + 1, 't');
  EXPECT_EQ(call("ProvideXdgActivationToken", g_variant_new("(s)", long_token.c_str())),
            kInvalidArgs);
  EXPECT_TRUE(log_.empty()) << log_.front();

  // Gone with the tray: the exported item, which does not list the method,
  // answers UnknownMethod, as it did before.
  receiver.reset();
  EXPECT_EQ(call("ProvideXdgActivationToken", g_variant_new("(s)", "late")), kUnknownMethod);
  EXPECT_EQ(call("Activate", g_variant_new("(ii)", 0, 0)), std::nullopt);
  EXPECT_EQ(log_, (std::vector<std::string>{"item:Activate"}));
}

}  // namespace
}  // namespace orvane

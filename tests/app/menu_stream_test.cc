// SPDX-License-Identifier: MIT
// The one application-wide stream of menu activations: every id reaches the
// tray handler and the menu-bar handler, and each acts only on its own ids.
// Runs a real main window under a private Xvfb that the suite starts itself.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/menu_handlers.h"
#include "menus/menu_bar.h"
#include "menus/menu_item.h"
#include "menus/tray.h"
#include "shell/main_window.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orvane {
namespace {

constexpr int kTestExitCode = 77;
constexpr auto kLimit = std::chrono::seconds(90);
// A page of its own, so the test needs no server.
constexpr const char kPageUrl[] = "data:text/html,orvane-menu-stream";

// Runs the default main context until `done` holds; false after kLimit.
bool run_until(const std::function<bool()>& done) {
  // A tick wakes the loop so the deadline is checked even when nothing happens.
  guint tick = g_timeout_add(50, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  bool met = done();
  while (!met && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  g_source_remove(tick);
  return met;
}

// What the web view of the main window did: finished loads and navigations
// it was asked to decide on (a reload is one).
struct PageActivity {
  int loads = 0;
  int navigations = 0;
  int reloads = 0;
};

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) ++static_cast<PageActivity*>(data)->loads;
}

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* activity = static_cast<PageActivity*>(data);
  ++activity->navigations;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) {
    ++activity->reloads;
  }
  return FALSE;  // the engine's own decision
}

void barrier_cb(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  *static_cast<bool*>(data) = true;
}

// Waits until the page has run everything queued before this call, plus two
// turns of its own event loop. A navigation that a script started earlier has
// asked for its policy decision by then: the web process sends that request
// before the barrier's answer, over the same ordered channel.
bool page_barrier(WebKitWebView* view) {
  bool done = false;
  webkit_web_view_call_async_javascript_function(
      view,
      "await new Promise(r => setTimeout(r, 0));"
      "await new Promise(r => setTimeout(r, 0));"
      "return 1;",
      -1, nullptr, nullptr, nullptr, nullptr, barrier_cb, &done);
  return run_until([&] { return done; });
}

// The menu item labelled `label` (mnemonic included) among `shell`'s items.
GtkWidget* find_item(GtkWidget* shell, const char* label) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    if (!GTK_IS_MENU_ITEM(child->data)) continue;
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(child->data));
    if (text != nullptr && std::string(text) == label) found = GTK_WIDGET(child->data);
  }
  g_list_free(children);
  return found;
}

// The menu bar above the page of `window`.
GtkWidget* find_menu_bar(WebWindow& window) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window.gtk_window()));
  GtkWidget* bar = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_MENU_BAR(child->data)) bar = GTK_WIDGET(child->data);
  }
  g_list_free(children);
  return bar;
}

// Starts and ends a virtual X display for the whole suite, so the test runs
// where no display exists (CI), and points the toolkit's per-user
// directories at a scratch directory.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd_text = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1400x1000x24",
                          "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv),
                               environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class MenuStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new testing::TempDir();
    display_ = new VirtualDisplay();
    if (display_->display().empty()) return;
    std::string base = scratch_->path().string();
    mkdir((base + "/runtime").c_str(), 0700);
    setenv("DISPLAY", display_->display().c_str(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
    // No session bus: nothing may try to start one for this display.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + base + "/no-bus").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    delete display_;
    delete scratch_;
  }

  void SetUp() override {
    ASSERT_FALSE(display_->display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(gtk_ready_) << "GTK could not open " << display_->display();
    BuildSettings settings;
    settings.home_url = kPageUrl;
    settings.version = "0.1.0";
    auto context = AppContext::from_settings(settings);
    ASSERT_TRUE(context.ok()) << context.error();
    app_ = Application::create(std::move(context).value(), {"menu_stream_test"});
  }

  // Runs `body` inside the application's event loop, as setup runs, with
  // the main window loaded and watched; returns the loop's exit code.
  int run_with_main_window(const std::function<void(WebWindow&)>& body) {
    return app_->run(
        [&](const AppHandle& app) -> ShellStatus {
          ShellStatus created = create_main_window(app, {});
          EXPECT_TRUE(created.ok()) << created.error().message;
          WebWindow* window = app->find_window(kMainWindowLabel);
          if (window == nullptr) return created;
          SignalConnection loads(window->web_view(),
                                 g_signal_connect(window->web_view(), "load-changed",
                                                  G_CALLBACK(load_changed_cb), &activity_));
          SignalConnection policy(window->web_view(),
                                  g_signal_connect(window->web_view(), "decide-policy",
                                                   G_CALLBACK(decide_policy_cb), &activity_));
          EXPECT_TRUE(run_until([&] { return activity_.loads >= 1; })) << "the page never loaded";
          // Only what follows the first load counts.
          activity_.navigations = 0;
          activity_.reloads = 0;
          body(*window);
          // Let everything the body queued run, then end the loop with the
          // test's own code, unless a handler ended it first.
          bool drained = false;
          app->post_to_main([&drained] { drained = true; });
          EXPECT_TRUE(run_until([&] { return drained; }));
          EXPECT_TRUE(app->request_exit(kTestExitCode).ok());
          return {};
        },
        [](const ShellError& error) { ADD_FAILURE() << "setup failed: " << error.message; });
  }

  // Joins the stream as the program does: the tray's handler first, then the
  // menu bar's, each wrapped to record what reaches it, and a plain recorder.
  void join_stream(FileMenuActions file_actions = {}) {
    app_->add_menu_handler([this](const AppHandle&, std::string_view id) {
      everything_.emplace_back(id);
    });
    app_->add_menu_handler([this](const AppHandle& app, std::string_view id) {
      tray_seen_.emplace_back(id);
      handle_tray_menu_event(app, id);
    });
    if (!file_actions.close_window) {
      file_actions.close_window = [](const AppHandle&) { ADD_FAILURE() << "Close Window ran"; };
    }
    if (!file_actions.quit) {
      file_actions.quit = [](const AppHandle&) { ADD_FAILURE() << "File > Quit ran"; };
    }
    ShellStatus built = create_menu_bar(
        app_,
        [this](const AppHandle& app, std::string_view id) {
          menu_bar_seen_.emplace_back(id);
          handle_menu_bar_event(app, id);
        },
        std::move(file_actions));
    EXPECT_TRUE(built.ok()) << built.error().message;
  }

  static testing::TempDir* scratch_;
  static VirtualDisplay* display_;
  static bool gtk_ready_;

  AppHandle app_;
  PageActivity activity_;
  std::vector<std::string> everything_;
  std::vector<std::string> tray_seen_;
  std::vector<std::string> menu_bar_seen_;
};

testing::TempDir* MenuStreamTest::scratch_ = nullptr;
VirtualDisplay* MenuStreamTest::display_ = nullptr;
bool MenuStreamTest::gtk_ready_ = false;

using Ids = std::vector<std::string>;

TEST_F(MenuStreamTest, ReloadFromTheMenuBarReachesTheTrayHandlerWhichDoesNothing) {
  int status = run_with_main_window([&](WebWindow& window) {
    join_stream();
    window.hide();
    GtkWidget* bar = find_menu_bar(window);
    ASSERT_NE(bar, nullptr);
    GtkWidget* view = find_item(bar, "_View");
    ASSERT_NE(view, nullptr);
    GtkWidget* reload = find_item(gtk_menu_item_get_submenu(GTK_MENU_ITEM(view)), "Reload");
    ASSERT_NE(reload, nullptr);

    // The user's choice, as GTK delivers it.
    gtk_menu_item_activate(GTK_MENU_ITEM(reload));
    EXPECT_EQ(everything_, Ids{"reload"});
    EXPECT_EQ(tray_seen_, Ids{"reload"});
    EXPECT_EQ(menu_bar_seen_, Ids{"reload"});

    // The menu bar's handler reloads the page: by the barrier the engine has
    // been asked about exactly one navigation, a reload, and the page loads
    // again.
    ASSERT_TRUE(page_barrier(window.web_view()));
    EXPECT_EQ(activity_.navigations, 1);
    EXPECT_EQ(activity_.reloads, 1);
    EXPECT_TRUE(run_until([&] { return activity_.loads >= 2; })) << "no reload";
    // The tray's handler did nothing: the window is still hidden and no
    // exit was asked for (the loop ends with the test's own code).
    EXPECT_FALSE(window.visible());
  });
  EXPECT_EQ(status, kTestExitCode) << "the loop was asked to end by a handler";
}

TEST_F(MenuStreamTest, ShowAndQuitFromTheTrayReachTheMenuBarHandlerWhichDoesNothing) {
  int status = run_with_main_window([&](WebWindow& window) {
    join_stream();
    // The tray's own items, built as the tray builds them.
    GtkWidget* show = g_object_ref_sink(make_menu_item(*app_, "Show Orvane", kShowMenuId));
    GtkWidget* quit = g_object_ref_sink(make_menu_item(*app_, "Quit", kQuitMenuId));
    window.hide();

    gtk_menu_item_activate(GTK_MENU_ITEM(show));
    EXPECT_EQ(everything_, Ids{"show"});
    EXPECT_EQ(menu_bar_seen_, Ids{"show"});
    EXPECT_EQ(tray_seen_, Ids{"show"});
    EXPECT_TRUE(window.visible()) << "the tray handler reveals the window";
    ASSERT_TRUE(page_barrier(window.web_view()));
    EXPECT_EQ(activity_.navigations, 0) << "the menu-bar handler acted on show";

    gtk_menu_item_activate(GTK_MENU_ITEM(quit));
    EXPECT_EQ(everything_, (Ids{"show", "quit"}));
    EXPECT_EQ(menu_bar_seen_, (Ids{"show", "quit"}));
    EXPECT_EQ(tray_seen_, (Ids{"show", "quit"}));
    ASSERT_TRUE(page_barrier(window.web_view()));
    EXPECT_EQ(activity_.navigations, 0) << "the menu-bar handler acted on quit";
    EXPECT_EQ(activity_.loads, 1);
    EXPECT_TRUE(window.visible());

    gtk_widget_destroy(show);
    gtk_widget_destroy(quit);
    g_object_unref(show);
    g_object_unref(quit);
  });
  // The tray handler's quit ended the loop with status 0.
  EXPECT_EQ(status, 0);
}

TEST_F(MenuStreamTest, IdsAreComparedWhole) {
  int status = run_with_main_window([&](WebWindow& window) {
    join_stream();
    window.hide();
    const char* near_misses[] = {"Show", "show ", "shows", "QUIT", "quit\n", "Reload",
                                 "reload2", "", "relo"};
    for (const char* id : near_misses) {
      app_->emit_menu_event(id);
      EXPECT_FALSE(window.visible()) << "revealed by \"" << id << "\"";
    }
    ASSERT_TRUE(page_barrier(window.web_view()));
    EXPECT_EQ(activity_.navigations, 0);
    EXPECT_EQ(everything_.size(), std::size(near_misses));
  });
  EXPECT_EQ(status, kTestExitCode) << "a near miss ended the program";
}

TEST_F(MenuStreamTest, OnlyTheReleaseOfALeftClickOnTheTrayIconReveals) {
  struct Case {
    TrayPointerKind kind;
    MouseButton button;
    ButtonState state;
    bool reveals;
  };
  static const Case kCases[] = {
      {TrayPointerKind::Click, MouseButton::Left, ButtonState::Up, true},
      {TrayPointerKind::Click, MouseButton::Left, ButtonState::Down, false},
      {TrayPointerKind::Click, MouseButton::Right, ButtonState::Up, false},
      {TrayPointerKind::Click, MouseButton::Middle, ButtonState::Up, false},
      {TrayPointerKind::DoubleClick, MouseButton::Left, ButtonState::Up, false},
      {TrayPointerKind::Enter, MouseButton::Left, ButtonState::Up, false},
      {TrayPointerKind::Move, MouseButton::Left, ButtonState::Up, false},
      {TrayPointerKind::Leave, MouseButton::Left, ButtonState::Up, false},
  };
  int status = run_with_main_window([&](WebWindow& window) {
    for (const Case& c : kCases) {
      window.hide();
      TrayPointerEvent event;
      event.kind = c.kind;
      event.button = c.button;
      event.state = c.state;
      handle_tray_pointer_event(app_, event);
      EXPECT_EQ(window.visible(), c.reveals)
          << "kind " << int(c.kind) << ", button " << int(c.button) << ", state "
          << int(c.state);
    }
  });
  EXPECT_EQ(status, kTestExitCode);
}

}  // namespace
}  // namespace orvane

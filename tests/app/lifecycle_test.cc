// SPDX-License-Identifier: MIT
// The exit rules apart from GTK: which request wins, how often the program
// relaunches, how the process ends, what the successor inherits.
#include "app/lifecycle.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/relaunch.h"
#include "app/update_task.h"

namespace orvane {
namespace {

ExitRequest quit() { return ExitRequest{ExitCause::Quit, 0, {}}; }
ExitRequest signalled(int signal) { return ExitRequest{ExitCause::Signal, signal, {}}; }
ExitRequest restart() { return ExitRequest{ExitCause::Restart, 0, "/opt/new"}; }
ExitRequest display_lost() { return ExitRequest{ExitCause::DisplayLost, 0, {}}; }

struct RulesCase {
  const char* name;
  std::vector<ExitRequest> requests;  // in the order they arrive
  ExitCause winner;
  bool relaunches;
  ProcessEnd end;
};

TEST(ExitRulesTest, FirstRequestWinsAndDecidesRelaunchAndEnd) {
  const RulesCase cases[] = {
      {"quit, then the install ends", {quit(), restart()}, ExitCause::Quit, false, {0, 0}},
      {"install ends, then quit", {restart(), quit()}, ExitCause::Restart, true, {0, 0}},
      {"SIGTERM during install", {signalled(SIGTERM), restart()}, ExitCause::Signal, false,
       {128 + SIGTERM, SIGTERM}},
      {"restart, then SIGHUP", {restart(), signalled(SIGHUP)}, ExitCause::Restart, true, {0, 0}},
      {"two quits", {quit(), quit()}, ExitCause::Quit, false, {0, 0}},
      {"the loop ended by itself", {ExitRequest{ExitCause::LoopEnded, 0, {}}},
       ExitCause::LoopEnded, false, {101, 0}},
      {"the display ends during an install", {display_lost(), restart()},
       ExitCause::DisplayLost, false, {1, 0}},
      {"SIGTERM, then the display ends", {signalled(SIGTERM), display_lost()},
       ExitCause::Signal, false, {128 + SIGTERM, SIGTERM}},
      {"install ends, then the display", {restart(), display_lost()}, ExitCause::Restart, true,
       {0, 0}},
  };
  for (const RulesCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExitRules rules;
    EXPECT_EQ(rules.phase(), LifecyclePhase::Running);
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(rules.request(c.requests[i]), i == 0) << "request " << i;
    }
    ASSERT_TRUE(rules.requested().has_value());
    EXPECT_EQ(rules.requested()->cause, c.winner);
    EXPECT_EQ(rules.phase(), LifecyclePhase::ExitRequested);
    EXPECT_TRUE(rules.begin_clean_up());
    EXPECT_FALSE(rules.begin_clean_up()) << "the clean-up runs once";
    EXPECT_EQ(rules.take_relaunch().has_value(), c.relaunches);
    EXPECT_FALSE(rules.take_relaunch().has_value()) << "a second relaunch";
    ProcessEnd end = rules.process_end(101);
    EXPECT_EQ(end.status, c.end.status);
    EXPECT_EQ(end.signal, c.end.signal);
  }
}

// Quit on the main thread and the restart from the update worker arrive at
// the same moment: exactly one wins, and the program relaunches at most once
// however many threads ask.
TEST(ExitRulesTest, RacingQuitAndRestartRelaunchAtMostOnce) {
  for (int round = 0; round < 200; ++round) {
    ExitRules rules;
    std::atomic<int> accepted{0};
    std::atomic<int> relaunches{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) {
        }
        if (rules.request(i % 2 == 0 ? quit() : restart())) ++accepted;
        if (rules.take_relaunch()) ++relaunches;
      });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(accepted.load(), 1) << "round " << round;
    ASSERT_EQ(relaunches.load(),
              rules.requested()->cause == ExitCause::Restart ? 1 : 0) << "round " << round;
  }
}

// Once cancelled, the task starts no further step; the stage at the moment of
// the cancellation decides the wait: an install is waited for far longer than
// a step that stops at once.
TEST(UpdateTaskTest, CancelStopsNewStepsAndReportsTheStageToWaitFor) {
  struct Case {
    UpdateStage reached;
    bool long_wait;
  };
  const Case cases[] = {{UpdateStage::Checking, false},
                        {UpdateStage::Asking, false},
                        {UpdateStage::Downloading, false},
                        {UpdateStage::Installing, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reached));
    UpdateTask task;
    std::atomic<bool> release{false};
    std::atomic<bool> entered_after_cancel{true};
    std::atomic<bool> reached{false};
    task.start(
        [&](UpdateTask& self) {
          self.enter(c.reached);
          reached = true;
          while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          entered_after_cancel = self.enter(UpdateStage::Installing);
        },
        {});
    while (!reached.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(task.running());
    UpdateStage at_cancel = task.cancel();
    EXPECT_EQ(at_cancel, c.reached);
    EXPECT_TRUE(task.token().cancelled());
    EXPECT_EQ(ExitRules::task_wait_limit(at_cancel) >= std::chrono::seconds(60), c.long_wait);
    EXPECT_LE(ExitRules::task_wait_limit(UpdateStage::Downloading), std::chrono::seconds(5));
    EXPECT_FALSE(task.join_within(std::chrono::milliseconds(20))) << "the worker still runs";
    release = true;
    EXPECT_TRUE(task.join_within(std::chrono::seconds(30)));
    EXPECT_FALSE(entered_after_cancel.load()) << "a step started after the cancellation";
    EXPECT_FALSE(task.running());
    EXPECT_EQ(task.stage(), UpdateStage::Ended);
  }
}

// The restart hook answers the worker; a refused restart leaves the task to
// end by itself, and the ended hook runs last.
TEST(UpdateTaskTest, RestartAnswerReachesTheWorkerAndEndedRunsLast) {
  UpdateTask task;
  std::vector<std::string> events;
  std::mutex mutex;
  auto note = [&](std::string event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(event));
  };
  UpdateTask::Hooks hooks;
  hooks.restart = [&](const std::filesystem::path& program) {
    note("restart " + program.string());
    return false;
  };
  hooks.ended = [&] { note("ended"); };
  task.start([&](UpdateTask& self) { note(self.restart("/opt/new") ? "yes" : "no"); },
             std::move(hooks));
  ASSERT_TRUE(task.join_within(std::chrono::seconds(30)));
  EXPECT_EQ(events, (std::vector<std::string>{"restart /opt/new", "no", "ended"}));
}

// A signal-ended exit ends as the signal would, even when the program had the
// signal ignored or blocked (GLib's handler owns it while the loop runs).
TEST(EndProcessTest, SignalIsRaisedAgainWithTheDefaultDisposition) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          ::signal(signal, SIG_IGN);
          sigset_t blocked;
          sigemptyset(&blocked);
          sigaddset(&blocked, signal);
          pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
          end_process(ProcessEnd{128 + signal, signal});
        },
        ::testing::KilledBySignal(signal), "");
  }
  EXPECT_EXIT(end_process(ProcessEnd{7, 0}), ::testing::ExitedWithCode(7), "");
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bit of `signal` in a /proc/<pid>/status mask line such as "SigIgn:".
bool mask_has(const std::string& status, const std::string& field, int signal) {
  std::size_t at = status.find(field);
  if (at == std::string::npos) return true;
  unsigned long long mask = std::stoull(status.substr(at + field.size()), nullptr, 16);
  return (mask >> (signal - 1)) & 1ULL;
}

// The successor inherits nothing of this process but the standard streams,
// starts with default signal dispositions and an empty mask, and receives
// the arguments unchanged apart from argv[0], which names the program. It is
// looked at from outside while it runs, as the end-to-end test does.
TEST(RelaunchTest, SuccessorStartsCleanWithTheSameArguments) {
  int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec, as libraries open them
  ASSERT_GE(stray, 3);
  ::signal(SIGUSR2, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  auto pid = start_successor("/bin/sleep", {"old-argv0", "60", "1"});
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::signal(SIGUSR2, SIG_DFL);
  ::close(stray);
  ASSERT_TRUE(pid.ok()) << pid.error();
  const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(*pid);
  // posix_spawn returns while the kernel still sets up the new program's
  // arguments; once they show, what /proc shows is the successor's own state.
  std::string cmdline;
  for (int tries = 0; tries < 3000 && cmdline.empty(); ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cmdline = read_text(proc / "cmdline");
  }

  // The new program's loader briefly holds a library open (as descriptor 3)
  // right after exec; an inherited descriptor stays for the whole sleep, so
  // a short wait for the loader to finish hides no leak.
  const std::vector<std::string> standard_streams{"0", "1", "2"};
  std::vector<std::string> fds;
  for (int tries = 0; tries < 500 && fds != standard_streams; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fds.clear();
    for (const auto& entry : std::filesystem::directory_iterator(proc / "fd")) {
      fds.push_back(entry.path().filename().string());
    }
    std::sort(fds.begin(), fds.end());
  }
  const std::string proc_status = read_text(proc / "status");
  ::kill(*pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(*pid, &status, 0), *pid);

  EXPECT_EQ(fds, standard_streams);
  EXPECT_FALSE(mask_has(proc_status, "SigIgn:", SIGUSR2)) << proc_status;
  EXPECT_FALSE(mask_has(proc_status, "SigBlk:", SIGUSR1)) << proc_status;
  EXPECT_EQ(cmdline, std::string("/bin/sleep\0" "60\0" "1\0", 16));
}

TEST(RelaunchTest, MissingProgramIsReported) {
  auto pid = start_successor("/nonexistent/orvane", {"orvane"});
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(pid.error(), "No such file or directory");
}

}  // namespace
}  // namespace orvane

// The start's outcomes against a running copy's answers on the lock port, the restart wait,
// the window builds and the exit statuses, with every outside step replaced by a recorder.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "desktop/app/start.h"

namespace meridoka::app {
namespace {

// Runs run_main with a StartDeps whose steps are lambdas over one Recorder, so no port, process or
// window is touched and a start is judged by its StartEnd and its trace. Each test scripts the
// Recorder first (queued answers, lock and bind refusals, the build that fails), takes deps(), may
// override single steps, then calls run_main. The steps append short strings to calls in the order
// they run, and the checks count these by prefix or look at the last one. Sleeps only add up in
// slept, so the waits cost no real time.
struct Recorder {
  std::vector<std::string> calls;
  std::deque<std::optional<Json>> answers;  // one per bring_front call; nothing when empty
  bool kill_result = true;
  int lock_taken = 1;                       // start_background attempts that meet the lock
  int bind_refusals = 0;                    // lock port binds refused before one succeeds
  int build_fail_at = 0;                    // window build number that throws (0: none)
  double slept = 0;
  std::optional<std::string> restart;
  std::string box_text, box_title, box_icon;
  int builds = 0;

  // The lambdas capture this, so the Recorder must stay in place and outlive the StartDeps made
  // from it. A test that replaces a step also loses that step's entry in calls.
  StartDeps deps() {
    StartDeps d;
    d.relaunch_unelevated = [this] { return false; };
    d.load_backend = [this] { calls.push_back("load"); };
    d.set_instance_kind = [this](const std::string& k) { calls.push_back("kind " + k); };
    d.lock_port_bindable = [this] {
      calls.push_back("bind");
      // Counts down on each try: with 3 refusals the tries see 3, 2 and 1 and fail, and the fourth
      // sees 0 and succeeds.
      return bind_refusals-- <= 0;
    };
    d.start_background = [this] {
      calls.push_back("start");
      // With the default of 1 the first attempt meets the lock and the second starts; 0 lets the
      // first one through.
      if (lock_taken-- > 0) throw AlreadyRunningSignal{};
      return true;
    };
    d.bring_front = [this](double timeout) -> std::optional<Json> {
      // The timeout is logged in tenths of a second, which tells the two kinds of call apart: 1.5
      // gives "front 15", 0.8 gives "front 8".
      calls.push_back("front " + std::to_string(int(timeout * 10)));
      if (answers.empty()) return std::nullopt;
      auto a = answers.front();
      answers.pop_front();
      return a;
    };
    d.kill_stale_instance = [this](long pid) {
      calls.push_back("kill " + std::to_string(pid));
      return kill_result;
    };
    d.build_window = [this] {
      ++builds;
      // builds is raised before the comparison, so numbering begins at 1 and a build_fail_at of 0
      // never matches.
      if (builds == build_fail_at) throw std::runtime_error("no window");
    };
    d.mainloop = [] {};
    d.after_loop = [this] { calls.push_back("after"); };
    d.shutdown_server = [this] { calls.push_back("shutdown"); };
    d.sleep = [this](double s) { slept += s; };
    d.message = [this](const std::string& text, const std::string& title, const std::string& icon) {
      box_text = text;
      box_title = title;
      box_icon = icon;
    };
    d.t = [](const std::string& s) { return s; };
    d.dbg = [this](const std::string& s) { calls.push_back("log " + s); };
    d.fatal = [this](const std::string& s) { calls.push_back("fatal " + s); };
    d.env = [this](const std::string& n) -> std::optional<std::string> {
      if (n == "QW_RESTART") return restart;
      return std::nullopt;
    };
    return d;
  }
  int count(const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 matches only at the start of the string, so "kill" counts the calls
    // for any pid and "kill 4242" those for that one.
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
};

// pid is a Json rather than a number so that rows can pass text, negative or fractional values.
Json probe(bool win, std::string kind = "window", Json pid = 4242, std::string app = "MERIDOKA") {
  return Json{{"ok", true}, {"app", app}, {"pid", pid}, {"kind", kind}, {"win", win}};
}

const std::string kNoWindow = "MERIDOKA 已经在运行了，但它的窗口唤不起来。";
const std::string kAlready = "MERIDOKA 已经在运行了，不必重复启动。";

TEST(StartOutcomes, AnswersOfTheRunningCopy) {
  struct Row {
    const char* name;
    std::vector<std::optional<Json>> answers;
    bool kill_result;
    StartEnd end;
    const std::string* box;  // nullptr: no box
    int kills;
    int polls;  // bring_front calls after the first
  };
  // One first call plus eight polls: nine windowless answers are what it takes before the copy
  // counts as stale and is ended.
  std::vector<Json> eight_false(8, probe(false));
  std::vector<std::optional<Json>> stale{probe(false)};
  for (auto& p : eight_false) stale.push_back(p);
  std::vector<std::optional<Json>> stale_then_gone = stale;
  std::vector<std::optional<Json>> comes_up{probe(false), probe(false), probe(false), probe(true)};
  // The second poll gets no answer, which ends the polling without a kill.
  std::vector<std::optional<Json>> stops{probe(false), probe(false), std::nullopt};
  const Row rows[] = {
      {"our window comes up at once", {probe(true)}, true, StartEnd::window_raised, nullptr, 0, 0},
      {"no answer", {std::nullopt}, true, StartEnd::already_running, &kAlready, 0, 0},
      {"a console copy", {probe(false, "console")}, true, StartEnd::already_running, &kAlready, 0, 0},
      {"a foreign program", {probe(false, "window", 4242, "OTHER")}, true, StartEnd::no_window, &kNoWindow, 0, 0},
      {"a window copy without pid", {Json{{"app", "MERIDOKA"}, {"kind", "window"}, {"win", false}}}, true,
       StartEnd::no_window, &kNoWindow, 0, 0},
      {"pid as text", {probe(false, "window", "4242")}, true, StartEnd::no_window, &kNoWindow, 0, 0},
      {"pid negative", {probe(false, "window", -5)}, true, StartEnd::no_window, &kNoWindow, 0, 0},
      {"pid zero", {probe(false, "window", 0)}, true, StartEnd::no_window, &kNoWindow, 0, 0},
      {"pid fractional", {probe(false, "window", 42.5)}, true, StartEnd::no_window, &kNoWindow, 0, 0},
      {"pid too large", {probe(false, "window", 1e12)}, true, StartEnd::no_window, &kNoWindow, 0, 0},
      {"the window comes up during the polls", comes_up, true, StartEnd::window_raised, nullptr, 0, 3},
      {"the copy stops answering", stops, true, StartEnd::no_window, &kNoWindow, 0, 2},
      {"stale copy ended, second attempt starts", stale, true, StartEnd::loops_done, nullptr, 1, 8},
      {"stale copy that cannot be ended", stale_then_gone, false, StartEnd::no_window, &kNoWindow, 1, 8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Recorder r;
    r.kill_result = row.kill_result;
    r.answers.assign(row.answers.begin(), row.answers.end());
    // A new Recorder has lock_taken at 1, so each row meets the lock once; only the row whose
    // stale copy was ended gets to a second, successful attempt.
    StartEnd end = run_main(r.deps());
    EXPECT_EQ(end, row.end);
    EXPECT_EQ(r.count("kill"), row.kills);
    EXPECT_EQ(r.count("front 8"), row.polls);
    EXPECT_EQ(r.count("front 15"), 1);
    // Only the beginning is compared, as the box text may go on after the constant.
    if (row.box) {
      EXPECT_EQ(r.box_text.rfind(*row.box, 0), 0u) << r.box_text;
      EXPECT_EQ(r.box_title, "MERIDOKA 正在运行");
      EXPECT_EQ(r.box_icon, "info");
    } else {
      EXPECT_EQ(r.box_text, "");
    }
    if (row.kills) {
      EXPECT_EQ(r.count("kill 4242"), 1);
    }
  }
}

TEST(StartOutcomes, TheSecondAttemptNeverEndsAnotherCopy) {
  Recorder r;
  r.lock_taken = 2;  // the lock is still held after the stale copy was ended
  // Nine answers for each attempt keep the copy answering the second time too; an empty queue
  // would lead to the "no answer" outcome instead.
  std::vector<Json> answers(9, probe(false));
  for (int i = 0; i < 2; ++i)
    for (auto& a : answers) r.answers.push_back(a);
  EXPECT_EQ(run_main(r.deps()), StartEnd::no_window);
  EXPECT_EQ(r.count("kill"), 1);
  EXPECT_EQ(r.count("start"), 2);
  EXPECT_EQ(r.box_text.rfind(kNoWindow, 0), 0u);
}

TEST(StartOutcomes, RestartWaitOnlyForExactlyOne) {
  struct Row {
    std::optional<std::string> value;
    int refusals;
    int binds;
    double slept;
  };
  // The first four rows hold refusals ready, so a wait entered by mistake would show up as binds.
  // Each refusal costs 0.25 s: 3 make 0.75, and the wait gives up after 60 tries, 60 * 0.25 =
  // 15.0, and the start goes on.
  const Row rows[] = {{std::nullopt, 5, 0, 0}, {"2", 5, 0, 0}, {" 1", 5, 0, 0}, {"1 ", 5, 0, 0},
                      {"1", 0, 1, 0},          {"1", 3, 4, 0.75}, {"1", 1000, 60, 15.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("(unset)") + " refusals " + std::to_string(row.refusals));
    Recorder r;
    r.lock_taken = 0;
    r.restart = row.value;
    r.bind_refusals = row.refusals;
    StartDeps d = r.deps();
    // Each further build would add its own pause to slept and blur the restart wait.
    d.max_builds = 1;
    run_main(d);
    EXPECT_EQ(r.count("bind"), row.binds);
    EXPECT_NEAR(r.slept - 0.5, row.slept, 1e-9);  // 0.5 s before the rebuild of the one build
  }
}

TEST(StartOutcomes, TwentyBuildsThenShutdown) {
  // The recorder's mainloop returns at once, which run_main takes for a destroyed window, so it
  // rebuilds until its default limit.
  Recorder r;
  r.lock_taken = 0;
  EXPECT_EQ(run_main(r.deps()), StartEnd::loops_done);
  EXPECT_EQ(r.builds, 20);
  EXPECT_EQ(r.count("log mainloop 结束（第 "), 20);
  EXPECT_EQ(r.count("log mainloop 结束（第 20 次），窗口被意外销毁，准备重建"), 1);
  EXPECT_EQ(r.count("after"), 20);
  EXPECT_EQ(r.calls.back(), "shutdown");
  EXPECT_EQ(exit_status(StartEnd::loops_done), 0);
}

TEST(StartOutcomes, FatalFailuresExitNonZeroAndShowTheirBox) {
  {
    Recorder r;
    StartDeps d = r.deps();
    d.load_backend = [] { throw std::runtime_error("bad port"); };
    StartEnd e = run_main(d);
    EXPECT_EQ(e, StartEnd::backend_failed);
    EXPECT_EQ(exit_status(e), 1);
    EXPECT_EQ(r.count("fatal 导入 app 失败"), 1);
    EXPECT_EQ(r.box_text, "启动失败：无法加载 app\n详情见 data\\app.log");
    EXPECT_EQ(r.box_icon, "error");
    EXPECT_EQ(r.count("start"), 0);
  }
  {
    Recorder r;
    StartDeps d = r.deps();
    // A body that only throws would deduce void, hence the spelled-out bool. The exception's text
    // must reach both the log and the box.
    d.start_background = []() -> bool { throw std::runtime_error("8765–8774 端口都被占用了，请先关闭占用端口的程序"); };
    StartEnd e = run_main(d);
    EXPECT_EQ(e, StartEnd::server_failed);
    EXPECT_EQ(exit_status(e), 1);
    EXPECT_EQ(r.count("fatal 服务启动失败: 8765–8774 端口都被占用了"), 1);
    EXPECT_EQ(r.box_text, "服务启动失败：\n8765–8774 端口都被占用了，请先关闭占用端口的程序");
  }
  {
    Recorder r;
    r.lock_taken = 0;
    // Two builds succeed and the third throws; the server is already up by then, so shutdown must
    // still be the last call.
    r.build_fail_at = 3;
    StartEnd e = run_main(r.deps());
    EXPECT_EQ(e, StartEnd::window_failed);
    EXPECT_EQ(exit_status(e), 1);
    EXPECT_EQ(r.builds, 3);
    EXPECT_EQ(r.count("fatal 窗口构建失败"), 1);
    EXPECT_EQ(r.box_text.rfind("MERIDOKA 窗口没能打开。\n\n详情见：", 0), 0u);
    EXPECT_EQ(r.calls.back(), "shutdown");
  }
  // Ending because another copy runs or takes over is no failure, even where a box was shown.
  for (StartEnd quiet : {StartEnd::handed_over, StartEnd::window_raised, StartEnd::already_running, StartEnd::no_window})
    EXPECT_EQ(exit_status(quiet), 0);
}

TEST(StartOutcomes, HandOverEndsBeforeTheBackend) {
  Recorder r;
  StartDeps d = r.deps();
  d.relaunch_unelevated = [] { return true; };
  EXPECT_EQ(run_main(d), StartEnd::handed_over);
  // The hand-over has a pause of its own, and nothing else sleeps on this path.
  EXPECT_DOUBLE_EQ(r.slept, 0.8);
  EXPECT_EQ(r.count("load"), 0);
}

}  // namespace
}  // namespace meridoka::app

// The risky-file queue with a fake warning and a fake timer: what is queued, one warning at a
// time, arrivals while a warning is open, failed and interrupted warnings, redraws; and the two
// outcomes with what they log and tell the user.
#include "desktop/dialogs/risky_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace meridoka::dialogs {
namespace {

// Keys in extra replace those at the top level and are not merged: {"kind", "text"} turns the file
// into a text. The level inside risk has its own parameter.
Json risky(const std::string& id, const std::string& level = "danger", Json extra = Json::object()) {
  Json it = {{"id", id}, {"kind", "file"}, {"name", id + ".exe"}, {"sender", "手机"},
             {"risk", {{"level", level}, {"codes", {"exec_unsigned"}}}}};
  for (auto& [k, v] : extra.items()) it[k] = v;
  return it;
}

// Stands for the window behind the queue's three hooks. Timers are stored until run_timers, so a
// test can look at the state between a check and its pump. The hooks capture this, so a FakeWindow
// has to outlive the queues made from it.
struct FakeWindow {
  std::vector<std::function<void()>> timers;
  std::vector<int> delays;
  std::vector<std::string> asked;
  std::vector<std::string> log;
  std::function<WarnEnd(const Json&)> on_ask;

  RiskHooks hooks() {
    return {[this](const Json& it) {
              // Noted before on_ask runs, so a warning that throws or is interrupted counts as
              // asked too.
              asked.push_back(it.value("id", ""));
              return on_ask ? on_ask(it) : WarnEnd::decided;
            },
            [this](int ms, std::function<void()> fn) {
              delays.push_back(ms);
              timers.push_back(std::move(fn));
            },
            [this](std::string_view line) { log.emplace_back(line); }};
  }
  // Runs the timers due now, as the event loop would (also those they schedule).
  void run_timers() {
    while (!timers.empty()) {
      // Moved out and erased before the call, because fn may push a new timer and so reallocate
      // the vector. Delays are not waited for.
      auto fn = std::move(timers.front());
      timers.erase(timers.begin());
      fn();
    }
  }
};

// One pass over eight items queues three, in order of arrival rather than by id or level, and
// schedules a single 200 ms timer for them. busy is set at once, before the pump has run.
TEST(RiskyQueue, OnlyRiskyReceivedFilesNotSeenYetAreQueuedInOrder) {
  RiskState st;
  FakeWindow w;
  RiskyQueue q(st, w.hooks());
  Json inc = Json::array({
      risky("up1", "danger", {{"receiving", true}}),                 // still arriving
      risky("txt", "danger", {{"kind", "text"}}),                     // a text
      risky("fine", "ok"),                                            // no risk
      Json{{"id", "plain"}, {"kind", "file"}, {"name", "a.jpg"}},     // no record
      risky("b", "warn"),
      risky("a", "danger"),
      risky("b", "warn"),                                             // the same id again
      risky("own", "warn", {{"name", "MERIDOKA-Setup-2.8.4.exe"}}),  // no exemption by name
  });
  q.check_risky(inc);
  EXPECT_TRUE(st.busy);
  ASSERT_EQ(w.delays, std::vector<int>{200});
  EXPECT_TRUE(w.asked.empty());  // the pass finishes before the pump
  w.run_timers();
  EXPECT_EQ(w.asked, (std::vector<std::string>{"b", "a", "own"}));
  EXPECT_FALSE(st.busy);
  // Items passed over leave no id here. That matters for up1: marked while still arriving, the
  // finished file would bring no warning.
  EXPECT_EQ(st.seen, (std::set<std::string>{"a", "b", "own"}));
  // Seen ids are not warned about again; the finished upload is examined now.
  w.asked.clear();
  q.check_risky(Json::array({risky("a"), risky("up1")}));
  w.run_timers();
  EXPECT_EQ(w.asked, std::vector<std::string>{"up1"});
}

// check_risky is entered again from inside the pump's own ask. While busy it takes nothing in:
// late is neither queued nor marked as seen, so a check after the queue has drained still finds it
// new, and the open item, passed along again, is not asked twice.
TEST(RiskyQueue, OneWarningAtATimeAndArrivalsWaitUntilTheQueueDrains) {
  RiskState st;
  FakeWindow w;
  RiskyQueue q(st, w.hooks());
  int open = 0;
  w.on_ask = [&](const Json& it) {
    EXPECT_EQ(++open, 1) << "a second warning while one is open";
    // The refresh timer keeps firing inside the modal wait: a new risky file arrives.
    q.check_risky(Json::array({risky("late"), it}));
    EXPECT_FALSE(st.seen.count("late"));
    --open;
    return WarnEnd::decided;
  };
  q.check_risky(Json::array({risky("x"), risky("y")}));
  w.run_timers();
  EXPECT_EQ(w.asked, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(st.busy);
  w.on_ask = nullptr;
  q.check_risky(Json::array({risky("late"), risky("x")}));
  w.run_timers();
  EXPECT_EQ(w.asked, (std::vector<std::string>{"x", "y", "late"}));
}

// A throw ends that one warning, not the pump: good follows, busy is cleared, and bad is not left
// in seen, so the next check offers it again. good stays seen, which makes three asks in all: bad,
// good, bad.
TEST(RiskyQueue, AWarningThatFailsIsLoggedAndOfferedAgain) {
  RiskState st;
  FakeWindow w;
  RiskyQueue q(st, w.hooks());
  w.on_ask = [](const Json& it) -> WarnEnd {
    if (it["id"] == "bad") throw std::runtime_error("no such window");
    return WarnEnd::decided;
  };
  q.check_risky(Json::array({risky("bad"), risky("good")}));
  w.run_timers();
  EXPECT_EQ(w.asked, (std::vector<std::string>{"bad", "good"}));
  ASSERT_EQ(w.log.size(), 1u);
  EXPECT_EQ(w.log[0].rfind("风险弹窗失败: no such window", 0), 0u) << w.log[0];
  EXPECT_FALSE(st.busy);
  EXPECT_FALSE(st.seen.count("bad"));
  w.on_ask = nullptr;
  q.check_risky(Json::array({risky("bad"), risky("good")}));
  w.run_timers();
  EXPECT_EQ(w.asked.back(), "bad");
  EXPECT_EQ(w.asked.size(), 3u);
}

// RiskState outlives the drawings, while each redraw makes a new RiskyQueue with its own timers.
// q1's pump is lost with its timers, so q2's constructor has to schedule one for the waiting
// items; otherwise busy would stay set and check_risky would take nothing more.
TEST(RiskyQueue, ARedrawNeitherWarnsTwiceNorLosesAWarning) {
  RiskState st;
  FakeWindow first;
  auto q1 = std::make_unique<RiskyQueue>(st, first.hooks());
  q1->check_risky(Json::array({risky("p"), risky("q")}));
  // The redraw cancels the first drawing's timers before the pump ran.
  first.timers.clear();
  q1.reset();
  FakeWindow second;
  RiskyQueue q2(st, second.hooks());
  ASSERT_EQ(second.timers.size(), 1u);
  // A redraw while p's warning is open destroys it without an outcome: p comes back first.
  bool redrawn = false;
  FakeWindow third;
  std::unique_ptr<RiskyQueue> q3;
  // q3 is built while p's warning is open, so its constructor must not start a second pump beside
  // the running one. After interrupted, p goes back to the front and the pump moves to the newest
  // drawing's timers: second asks nothing more, third asks p and q.
  second.on_ask = [&](const Json&) {
    if (redrawn) return WarnEnd::decided;
    redrawn = true;
    q3 = std::make_unique<RiskyQueue>(st, third.hooks());
    EXPECT_TRUE(third.timers.empty());  // the open warning's pump goes on
    return WarnEnd::interrupted;
  };
  second.run_timers();
  EXPECT_EQ(second.asked, std::vector<std::string>{"p"});
  EXPECT_TRUE(st.busy);
  third.run_timers();
  EXPECT_EQ(third.asked, (std::vector<std::string>{"p", "q"}));
  EXPECT_FALSE(st.busy);
  // Nothing already warned about comes again in a later drawing.
  q3->check_risky(Json::array({risky("p"), risky("q")}));
  EXPECT_TRUE(third.timers.empty());
}

// A null record, one without codes and one with an empty list all give no lines. Of script,
// nonsense, script two lines remain: the unknown code is left out.
TEST(RiskLines, KnownCodesInOrderRepeatsKept) {
  EXPECT_TRUE(risk_lines(Json()).empty());
  EXPECT_TRUE(risk_lines(Json::object()).empty());
  EXPECT_TRUE(risk_lines(Json{{"level", "warn"}, {"codes", Json::array()}}).empty());
  auto lines = risk_lines(Json{{"level", "warn"}, {"codes", {"script", "nonsense", "script"}}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "脚本文件：双击就会执行里面写的命令，内容可以随时被人改。");
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(RISK_TEXT.size(), 11u);
}

// remover has to be set before a delete: calling an empty std::function throws, which would look
// like a failing store. Each host() writes to the same vectors, so entries add up until a test
// clears them.
struct Outcomes : ::testing::Test {
  testing::TempDir dir;
  std::vector<std::string> log, flashes;
  std::vector<std::string> colors;
  std::vector<double> secs;
  int refreshes = 0;
  std::function<bool(std::string_view)> remover;

  OutcomeHost host() {
    return {[this](std::string_view id) { return remover(id); },
            [this](const Json& it) { return dir.path() / it.value("name", ""); },
            [this](const std::string& text, std::string_view color, double s) {
              flashes.push_back(text);
              colors.emplace_back(color);
              secs.push_back(s);
            },
            [this] { ++refreshes; }, [this](std::string_view l) { log.emplace_back(l); }};
  }
};

// A success needs both a true from the remover and a file that is gone from disk; the last row has
// the first without the second. The exception in the third row becomes the same false and the same
// message and does not reach the caller.
TEST_F(Outcomes, DeleteSaysDeletedOnlyWhenTheFileIsGone) {
  struct Case {
    const char* what;
    std::function<bool(std::string_view)> remove;
    bool gone;
  };
  std::filesystem::path file = dir / "run.bat";
  std::vector<Case> cases = {
      {"removed with its file", [&](std::string_view) { return std::filesystem::remove(file); }, true},
      {"the item was no longer listed", [](std::string_view) { return false; }, false},
      {"the store failed", [](std::string_view) -> bool { throw std::runtime_error("disk full"); }, false},
      {"listed no more, file still there", [](std::string_view) { return true; }, false},
  };
  Json risk = {{"level", "warn"}, {"codes", {"script"}}};
  Json it = {{"id", "abc123abc123"}, {"kind", "file"}, {"name", "run.bat"}, {"risk", risk}};
  for (const auto& c : cases) {
    testing::write_file(file, "@echo off\n");
    remover = c.remove;
    log.clear();
    flashes.clear();
    colors.clear();
    refreshes = 0;
    EXPECT_EQ(risk_delete(host(), it, "run.bat", risk), c.gone) << c.what;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "risk: 用户选择删除 run.bat (abc123abc123) script") << c.what;
    ASSERT_EQ(flashes.size(), 1u);
    if (c.gone) {
      EXPECT_EQ(flashes[0], "已删除有风险的文件「run.bat」");
      EXPECT_EQ(colors[0], "#6B7887");
      // secs is not cleared in the loop, so index 0 is the first row's time; the success row has
      // to stay first.
      EXPECT_EQ(secs[0], 3.2);
    } else {
      EXPECT_EQ(flashes[0], "没能删除「run.bat」，请到接收文件夹里手动删除") << c.what;
      EXPECT_EQ(colors[0], "#D14343");
    }
    EXPECT_EQ(refreshes, 1) << c.what;
  }
}

// The message shows 19 characters and an ellipsis for the 25 of the name, while the log keeps it
// whole. With no codes in the record the log line ends in a blank. Keeping a file leaves the list
// as it was, so no refresh is asked for.
TEST_F(Outcomes, KeepRemindsAndLongNamesAreCutInTheMessageOnly) {
  remover = [](std::string_view) { return true; };
  std::string name = "abcdefghijklmnopqrstu.exe";  // 25 characters
  risk_keep(host(), Json{{"id", "k1"}}, name, Json{{"level", "warn"}});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "risk: 用户选择保留 " + name + " (k1) ");
  EXPECT_EQ(flashes[0], "已保留「abcdefghijklmnopqrs…」，打开前请再确认来源");
  EXPECT_EQ(colors[0], "#B8791F");
  EXPECT_EQ(secs[0], 4.0);
  EXPECT_EQ(refreshes, 0);
}

}  // namespace
}  // namespace meridoka::dialogs

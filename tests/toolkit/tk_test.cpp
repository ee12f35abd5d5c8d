// The bridge: outside text stays text, callbacks never let an exception through, background
// errors land in app.log, commands go with their widgets, timers can be cancelled per drawing,
// images are freed by their owner.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/app_log.h"
#include "desktop/toolkit/tk.h"
#include "tests/support/test_env.h"
#include "tests/support/window_fixture.h"

namespace meridoka::toolkit {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::WindowTest;

// Drives the toolkit wrapper against a live interpreter and checks each result from the other
// side: by reading widgets back, by counting registered commands or by reading app.log. The
// fixture adds a temporary folder to the window test and points the log there, so a test sees only
// the lines written during its own run. Errors raised in a direct call are caught in the test,
// while those from events and timers need the event loop to turn before their line can be looked
// for. Ownership tests compare a count or a name before and after the owner goes.
struct Bridge : WindowTest {
  TempDir dir;
  void SetUp() override {
    WindowTest::SetUp();
    base::set_log_dir(dir.path());
  }
  void TearDown() override {
    // The window closes while the log still points at the temporary folder, so lines written
    // during closing land there too. The log is moved away before dir itself is destroyed.
    WindowTest::TearDown();
    base::set_log_dir({});
  }
  std::string log() { return testing::read_file(dir.path() / "app.log"); }
  // Tests compare this count with one taken earlier, not with a fixed number, so commands that
  // already exist do not matter.
  size_t callback_commands() { return to_list(eval({"info", "commands", "::meridoka::cb*"})).size(); }
};

TEST_F(Bridge, OutsideTextNeverRunsAsScript) {
  fs::path hit = dir.path() / "hit";
  // Each name would change meaning if it were pasted into a script: brackets run a command, a
  // dollar sign reads a variable, a semicolon or newline ends the command, a lone brace or quote
  // breaks parsing, and a leading dash looks like an option.
  const std::string names[] = {
      "[exec touch " + hit.string() + "]", "$env(HOME)", "\"{", "}", "{", "a\\", "\\[x]",
      "-text", "name with\nnewline", ";exec touch " + hit.string(), "文件 [1].txt"};
  std::string label = new_path(top, "l");
  create("label", label);
  std::string seen;
  // Stores its argument and also returns it, so one call checks both directions: seen shows what
  // arrived, and the result of the call shows what came back.
  std::string cmd = make_command([&](const std::vector<std::string>& a) {
    seen = a.empty() ? "" : a[0];
    return a.empty() ? std::string() : a[0];
  });
  for (const auto& name : names) {
    configure(label, {{"text", name}});
    EXPECT_EQ(cget(label, "text"), name);
    call({"wm", "title", top, name});
    EXPECT_EQ(call({"wm", "title", top}), name);
    EXPECT_EQ(call({cmd, name}), name);
    EXPECT_EQ(seen, name);
    std::string m = new_path(top, "m");
    create("menu", m, {{"tearoff", 0}});
    call({m, "add", "command", "-label", name});
    EXPECT_EQ(call({m, "entrycget", 0, "-label"}), name);
    destroy(m);
  }
  // Lets pending events run first, so a name evaluated late would also have created the file by
  // the time of the check.
  Tk::update();
  EXPECT_FALSE(fs::exists(hit));
}

TEST_F(Bridge, ErrorsOfTheToolkitReachTheCallerAsTclError) {
  EXPECT_THROW(call({".no.such.widget", "configure"}), TclError);
  std::string f = new_path(top, "f");
  create("frame", f);
  try {
    configure(f, {{"font", "x"}});
    FAIL() << "a frame has no font";
  } catch (const TclError& e) {
    EXPECT_NE(std::string(e.what()).find("unknown option"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(try_call({"error", "boom"}));
  EXPECT_TRUE(try_call({"set", "::x", "1"}));
}

TEST_F(Bridge, ACallbackThatThrowsBecomesATclErrorAndALogLine) {
  std::string cmd = make_command([](const std::vector<std::string>&) -> std::string {
    throw std::runtime_error("broken callback");
  });
  try {
    call({cmd});
    FAIL();
  } catch (const TclError& e) {
    EXPECT_NE(std::string(e.what()).find("broken callback"), std::string::npos);
  }
  EXPECT_NE(log().find("broken callback"), std::string::npos);
  // The same from an event: the error goes to the background handler, never to a dialog.
  std::string f = new_path(top, "f");
  create("frame", f, {{"width", 20}, {"height", 20}});
  call({"pack", f});
  Tk::update();
  // The exception has no caller to reach here: generating the event must return normally, and the
  // message appears in the log once the loop has been pumped.
  bind_event(f, "<<Boom>>", [](Event&) { throw std::runtime_error("event failed"); });
  call({"event", "generate", f, "<<Boom>>"});
  Tk::pump(0.1);
  EXPECT_NE(log().find("event failed"), std::string::npos);
}

TEST_F(Bridge, BackgroundErrorsGoToTheLogInsteadOfADialog) {
  // A script error inside a timer of Tcl's own.
  eval({"after", "0", "error {broken timer script}"});
  // The script runs only when the event loop turns, and its error is reported after that, so the
  // pump has to cover both steps.
  Tk::pump(0.2);
  std::string text = log();
  EXPECT_NE(text.find("界面后台错误: broken timer script"), std::string::npos) << text;
  // Tk's stock error dialog is a child of the root window with bgerror in its name, so finding no
  // such child shows that it never opened.
  for (const auto& child : to_strings(eval({"winfo", "children", "."})))
    EXPECT_EQ(child.find("bgerror"), std::string::npos) << child;
}

TEST_F(Bridge, BindingsPassEventFieldsAndCanStopLaterBindings) {
  std::string f = new_path(top, "f");
  create("frame", f, {{"width", 50}, {"height", 50}});
  call({"pack", f});
  Tk::update();
  Event got;
  int top_runs = 0;
  // Tk offers an event to the widget's own binding first and to its toplevel's binding later.
  // Setting stop ends that chain, which is why top_runs is still 0 after the first click.
  bind_event(f, "<Button-1>", [&](Event& e) {
    got = e;
    e.stop = true;
  });
  bind_event(top, "<Button-1>", [&](Event&) { ++top_runs; });
  call({"event", "generate", f, "<Button-1>", "-x", 7, "-y", 9});
  EXPECT_EQ(got.widget, f);
  EXPECT_EQ(got.x, 7);
  EXPECT_EQ(got.y, 9);
  EXPECT_EQ(got.button, 1);
  EXPECT_EQ(top_runs, 0);
  // Without the stop the toplevel's binding runs too.
  bind_event(f, "<Button-1>", [&](Event& e) { got = e; });
  call({"event", "generate", f, "<Button-1>", "-x", 1, "-y", 2});
  EXPECT_EQ(top_runs, 1);
  // add keeps the earlier binding.
  int second = 0;
  // The last argument appends instead of replacing. The third click therefore runs both handlers
  // of f and then the toplevel's, giving second 1 and top_runs 2.
  bind_event(f, "<Button-1>", [&](Event&) { ++second; }, true);
  call({"event", "generate", f, "<Button-1>"});
  EXPECT_EQ(second, 1);
  EXPECT_EQ(top_runs, 2);
}

TEST_F(Bridge, CommandsGoWithTheirWidgetEvenWhenTheyDestroyIt) {
  size_t before = callback_commands();
  std::string f = new_path(top, "f");
  create("frame", f, {{"width", 20}, {"height", 20}});
  call({"pack", f});
  Tk::update();
  int runs = 0;
  bind_event(f, "<<Go>>", [&](Event&) {
    ++runs;
    // Destroying f removes the command that is being executed at this moment, so the callable has
    // to stay alive until it returns.
    destroy(f);  // the handler's own widget goes while the handler runs
  });
  bind_event(f, "<<Other>>", [&](Event&) {});
  // Replacing a binding frees the command it replaces.
  bind_event(f, "<<Other>>", [&](Event&) {});
  // Three bindings were made but two commands remain, one for Go and one for the second Other.
  EXPECT_EQ(callback_commands(), before + 2);
  bool destroyed = false;
  on_destroy(f, [&] { destroyed = true; });
  call({"event", "generate", f, "<<Go>>"});
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(exists(f));
  EXPECT_EQ(callback_commands(), before);
}

TEST_F(Bridge, ButtonCommandsAreCallbacksOwnedByTheButton) {
  size_t before = callback_commands();
  int runs = 0;
  std::string b = new_path(top, "b");
  create("button", b, {{"text", "go"}, {"command", [&] { ++runs; }}});
  call({b, "invoke"});
  // The second callback adds 10 instead of 1, so a total of 11 proves that each ran exactly once.
  // The count stays at one command because the new callback replaced the old.
  configure(b, {{"command", [&] { runs += 10; }}});
  call({b, "invoke"});
  EXPECT_EQ(runs, 11);
  EXPECT_EQ(callback_commands(), before + 1);
  destroy(b);
  EXPECT_EQ(callback_commands(), before);
}

TEST_F(Bridge, TimersOfADrawingCanBeCancelledTogether) {
  int fired = 0;
  {
    Timers drawing;
    drawing.after(10, [&] { ++fired; });
    drawing.after(20, [&] { ++fired; });
    // Each timer adds its own weight, so the value of fired tells which ones ran. This one is far
    // beyond the 0.15 second pump and must still be pending afterwards.
    auto late = drawing.after(2000, [&] { fired += 100; });
    Tk::pump(0.15);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(drawing.pending(), 1u);
    drawing.cancel(late);
    EXPECT_EQ(drawing.pending(), 0u);
    drawing.after(30, [&] { fired += 1000; });
    drawing.cancel_all();
    Timers gone;
    gone.after(30, [&] { fired += 10000; });
    // gone leaves scope first: its timer is cancelled with it.
  }
  // Outlasts the 30 ms delays set above, so a timer that survived its cancellation would add 1000
  // or 10000 here.
  Tk::pump(0.1);
  EXPECT_EQ(fired, 2);
  // A timer whose callback throws is logged and does not stop the loop.
  Timers t;
  t.after(0, [] { throw std::runtime_error("timer broke"); });
  t.after(5, [&] { ++fired; });
  Tk::pump(0.1);
  EXPECT_EQ(fired, 3);
  EXPECT_NE(log().find("timer broke"), std::string::npos);
}

TEST_F(Bridge, ImagesAreFreedByTheirOwner) {
  std::string name;
  {
    Image img(call({"image", "create", "photo", "-width", 3, "-height", 2}));
    name = img.name();
    EXPECT_EQ(img.width(), 3);
    EXPECT_EQ(img.height(), 2);
    // After the move only moved owns the photo. The emptied img must not delete it, and the name
    // disappears when the block ends.
    Image moved = std::move(img);
    EXPECT_TRUE(img.empty());
    EXPECT_EQ(call({"image", "type", name}), "photo");
  }
  EXPECT_FALSE(try_call({"image", "type", name}));
}

TEST_F(Bridge, OnlyTheToolkitThreadMayUseTheInterpreter) {
  bool threw = false;
  std::thread other([&] {
    // The exception is caught inside the thread because one that escaped would end the process.
    // The flag is read only after join, so the two threads never touch it at once.
    try {
      call({"set", "::x", "1"});
    } catch (const TclError&) {
      threw = true;
    }
  });
  other.join();
  EXPECT_TRUE(threw);
  EXPECT_TRUE(try_call({"set", "::x", "1"}));
}

TEST_F(Bridge, AReopenedToolkitStartsClean) {
  int fired = 0;
  Timers timers;
  timers.after(50, [&] { ++fired; });
  Image old(call({"image", "create", "photo", "-width", 1, "-height", 1}));
  std::string old_name = old.name();
  // Closes while a timer is pending and an image is still owned, so both objects outlive the
  // interpreter they belong to.
  Tk::close();
  EXPECT_FALSE(Tk::is_open());
  EXPECT_EQ(timers.pending(), 0u);
  ASSERT_TRUE(Tk::open().first);
  // An image of the new interpreter under the old name is not freed by the old owner.
  call({"image", "create", "photo", old_name, "-width", 2, "-height", 2});
  { Image gone = std::move(old); }
  // The old image was 1 wide and the new one is 2, so this answer shows that the new image is
  // still there after the old owner was destroyed.
  EXPECT_EQ(call({"image", "width", old_name}), "2");
  call({"image", "delete", old_name});
  Tk::pump(0.1);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(call({"wm", "state", "."}), "withdrawn");
  // The path named a window of the interpreter that was closed, so it refers to nothing in the new
  // one.
  top.clear();
}

}  // namespace
}  // namespace meridoka::toolkit

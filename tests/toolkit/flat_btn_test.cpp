// Buttons and text fields: the flat button's looks, clicks, configure and cget, and the factories
// in both modes.
#include <gtest/gtest.h>

#include <string>

#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/style.h"
#include "tests/support/test_env.h"
#include "tests/support/window_fixture.h"

namespace meridoka::toolkit {
namespace {
using testing::ScopedEnv;

// Checks the flat button, a frame with a label in it, by sending generated events to either part
// and reading the colours back from Tk. A press shows the hot colours, a release restores the
// normal ones and runs the command, and `configure` changes stored values and then repaints. The
// factories `mkbtn` and `mktext` choose their look by the process-wide `FORCE_FLATBTN`, which
// tests switch on midway and teardown switches off again. One test needs no window and only reads
// the environment.
struct Flat : testing::WindowTest {
  void TearDown() override {
    FORCE_FLATBTN = false;
    WindowTest::TearDown();
  }
  std::shared_ptr<FlatBtn> make(Options opts) {
    auto b = FlatBtn::create(top, opts);
    call({"pack", b->path()});
    // Lets Tk finish creating and laying out the widgets before a test sends events to them.
    Tk::update();
    return b;
  }
  // The colours are read from the label, since the frame behind it keeps a background of its own.
  static std::string label_bg(const FlatBtn& b) { return cget(b._lbl, "bg"); }
  static std::string label_fg(const FlatBtn& b) { return cget(b._lbl, "fg"); }
  static void send(const std::string& w, const char* ev) { call({"event", "generate", w, ev}); }
};

TEST(FlatMode, OnlyExactlyOneTurnsItOn) {
  ScopedEnv env;
  struct Case {
    std::optional<std::string> value;
    bool want;
  } cases[] = {{std::nullopt, false}, {"1", true}, {"true", false}, {"01", false}, {" 1 ", false}, {"", false}};
  for (const auto& c : cases) {
    // A nullopt removes the variable, which is a different case from setting it to an empty
    // string; both leave the flat mode off.
    env.set("TALVERNIX_FLATBTN", c.value);
    EXPECT_EQ(flatbtn_from_env(), c.want) << c.value.value_or("(unset)");
  }
}

TEST_F(Flat, LooksFollowHoverPressAndRelease) {
  int runs = 0;
  auto b = make({{"text", "发送"}, {"bg", "#111111"}, {"fg", "#222222"},
                 {"activebackground", "#333333"}, {"activeforeground", "#444444"},
                 {"command", [&] { ++runs; }}});
  EXPECT_EQ(label_bg(*b), "#111111");
  EXPECT_EQ(label_fg(*b), "#222222");
  EXPECT_EQ(cget(b->path(), "cursor"), "hand2");
  EXPECT_EQ(cget(b->_lbl, "cursor"), "hand2");
  // Events go to the label because it covers the frame and is what the pointer meets.
  send(b->_lbl, "<Enter>");
  EXPECT_EQ(label_bg(*b), "#333333");
  EXPECT_EQ(label_fg(*b), "#444444");
  send(b->_lbl, "<Leave>");
  EXPECT_EQ(label_bg(*b), "#111111");
  // Press, move off, release: normal colours on leaving, and the command still runs.
  send(b->_lbl, "<Button-1>");
  EXPECT_EQ(label_bg(*b), "#333333");
  // A press alone doesn't run the command; that waits for the release.
  EXPECT_EQ(runs, 0);
  send(b->_lbl, "<Leave>");
  EXPECT_EQ(label_bg(*b), "#111111");
  send(b->_lbl, "<ButtonRelease-1>");
  EXPECT_EQ(runs, 1);
  // A press and release generated on the frame itself run the command once as well.
  send(b->path(), "<Button-1>");
  // The frame has its own bindings, and the count going from 1 to 2 shows that the click isn't
  // handled twice, once by each part.
  send(b->path(), "<ButtonRelease-1>");
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(label_bg(*b), "#111111");
}

TEST_F(Flat, DisabledButtonsIgnoreEverything) {
  int runs = 0;
  auto b = make({{"text", "x"}, {"state", "disabled"}, {"bg", "#FFFFFF"}, {"fg", "#000000"},
                 {"activebackground", "#FF0000"}, {"command", [&] { ++runs; }}});
  // The muted colour is only painted: the given `fg` is kept and comes back once the state is
  // normal.
  EXPECT_EQ(label_fg(*b), MUTED);
  for (const char* ev : {"<Enter>", "<Button-1>", "<ButtonRelease-1>", "<Leave>"}) {
    send(b->_lbl, ev);
    EXPECT_EQ(label_bg(*b), "#FFFFFF") << ev;
    EXPECT_EQ(label_fg(*b), MUTED) << ev;
  }
  // A direct call is refused as well, not just the mouse events.
  b->invoke();
  EXPECT_EQ(runs, 0);
  b->configure({{"state", "normal"}});
  EXPECT_EQ(label_fg(*b), "#000000");
  b->invoke();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(b->cget("state"), "normal");
}

TEST_F(Flat, ConfigureStoresWithoutFallbacksAndCgetAnswersLikeAButton) {
  auto b = make({{"text", "a"}, {"bg", "#101010"}, {"padx", 7}});
  EXPECT_EQ(b->_abg, "#101010");  // no activebackground: bg
  EXPECT_EQ(cget(b->path(), "highlightbackground"), "#101010");
  b->configure({{"bg", "#202020"}});
  EXPECT_EQ(b->_abg, "#101010");  // the hot colour stays at the old bg
  EXPECT_EQ(cget(b->path(), "bg"), "#101010");  // the frame keeps its own background
  EXPECT_EQ(label_bg(*b), "#202020");
  b->configure({{"bg", "#303030"}, {"background", "#404040"}});
  // Both names stand for one value: given together, `background` wins here, and either name then
  // reads #404040.
  EXPECT_EQ(b->cget("bg"), "#404040");
  EXPECT_EQ(b->cget("background"), "#404040");
  b->configure({{"text", "新文字"}, {"fg", "#505050"}});
  EXPECT_EQ(b->cget("text"), "新文字");
  EXPECT_EQ(b->cget("fg"), "#505050");
  EXPECT_EQ(b->cget("padx"), "0");  // the frame's own padx, not the label's
  EXPECT_EQ(cget(b->_lbl, "padx"), "7");
  // Names the button doesn't answer itself are passed to the frame, and a Tk frame has neither a
  // font nor a command option.
  EXPECT_THROW(b->cget("font"), TclError);
  EXPECT_THROW(b->cget("command"), TclError);
  // Options a frame knows go to it; one it does not know raises after the rest were applied.
  b->configure({{"cursor", "arrow"}});
  EXPECT_EQ(cget(b->path(), "cursor"), "arrow");
  EXPECT_EQ(cget(b->_lbl, "cursor"), "hand2");
  // Hovering paints the label #101010 while the stored background is #404040, so the two colours
  // tell whether a repaint took place.
  send(b->_lbl, "<Enter>");
  EXPECT_THROW(b->configure({{"text", "b"}, {"anchor", "w"}}), TclError);
  // The known option was stored before the frame refused `anchor`, so a failed call can leave part
  // of its changes in effect.
  EXPECT_EQ(b->cget("text"), "b");
  EXPECT_EQ(label_bg(*b), b->_abg);  // no repaint happened
  b->configure({});  // only repaints
  EXPECT_EQ(label_bg(*b), "#404040");
  // The frame's own configure with a map of options.
  b->configure_frame({{"highlightthickness", 2}});
  EXPECT_EQ(cget(b->path(), "highlightthickness"), "2");
}

TEST_F(Flat, ACommandThatFailsReachesTheBackgroundHandlerAfterTheColoursAreBack) {
  auto b = make({{"text", "x"}, {"bg", "#111111"}, {"activebackground", "#999999"},
                 {"command", [] { throw TclError("command failed"); }}});
  // The command throws during the release event, where no caller can catch it, so the colours have
  // to be restored before it runs.
  send(b->_lbl, "<Button-1>");
  send(b->_lbl, "<ButtonRelease-1>");
  Tk::update();
  EXPECT_EQ(label_bg(*b), "#111111");
  // Called directly, the same failure goes on to the caller.
  EXPECT_THROW(b->invoke(), TclError);
}

TEST_F(Flat, FactoriesInBothModes) {
  int runs = 0;
  // One set of options serves both kinds, so the flat button has to accept border options that
  // matter to a native one.
  Options opts{{"text", "按钮"}, {"command", [&] { ++runs; }}, {"bd", 0}, {"relief", "flat"},
               {"bg", "#EEEEEE"}, {"padx", 4}, {"highlightthickness", 0}};
  auto native = mkbtn(top, opts);
  EXPECT_EQ(winfo("class", native->path()), "Button");
  native->invoke();
  native->configure({{"text", "改"}});
  EXPECT_EQ(native->cget("text"), "改");
  // Read when a button is made: the native one above stays as it is.
  FORCE_FLATBTN = true;
  auto flat = mkbtn(top, opts);
  EXPECT_EQ(winfo("class", flat->path()), "Frame");
  flat->invoke();
  flat->config({{"text", "改"}});
  EXPECT_EQ(flat->cget("text"), "改");
  // One run from each of the two buttons.
  EXPECT_EQ(runs, 2);
}

TEST_F(Flat, TextFieldsGetAFlatLookOnlyInFlatMode) {
  std::string plain = mktext(top, {{"bg", "#ABCDEF"}, {"height", 3}});
  EXPECT_EQ(winfo("class", plain), "Text");
  // A Tk text has a focus ring by default, and outside flat mode it is left alone.
  EXPECT_NE(cget(plain, "highlightthickness"), "0");
  FORCE_FLATBTN = true;
  std::string flat = mktext(top, {{"bg", "#ABCDEF"}, {"height", 3}});
  EXPECT_EQ(cget(flat, "highlightthickness"), "0");
  EXPECT_EQ(cget(flat, "bd"), "0");
  EXPECT_EQ(cget(flat, "relief"), "flat");
  // The ring colours match the field's background, so no ring shows with or without the focus.
  EXPECT_EQ(cget(flat, "highlightbackground"), "#ABCDEF");
  EXPECT_EQ(cget(flat, "highlightcolor"), "#ABCDEF");
  std::string ring = mktext(top, {{"highlightthickness", 1}});
  // A thickness given by the caller wins over the flat default of 0, and with no `bg` given the
  // ring takes the card colour.
  EXPECT_EQ(cget(ring, "highlightthickness"), "1");
  EXPECT_EQ(cget(ring, "highlightbackground"), CARD);
  // The edit menu is attached.
  EXPECT_NE(call({"bind", flat, "<Button-3>"}), "");
}

}  // namespace
}  // namespace meridoka::toolkit

// The bridge to Tcl/Tk: one interpreter on the main thread, commands passed as lists of words
// (never as script text, so a file or phone name with "[", "$" or quotes stays a name), C++
// callbacks as Tcl commands that live as long as the widget that owns them, timers kept in
// registries that a redraw can cancel, a background-error handler that writes to app.log, and
// images freed by their owners.
#pragma once

#include <tcl.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace meridoka::toolkit {

// An error of the toolkit (an unknown option, a window that no longer exists), with Tcl's text.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A counted reference to a Tcl value.
class Obj {
 public:
  Obj() = default;
  explicit Obj(Tcl_Obj* p);
  Obj(const Obj& o);
  Obj(Obj&& o) noexcept;
  Obj& operator=(Obj o) noexcept;
  ~Obj();

  static Obj text(std::string_view s);
  static Obj integer(long long n);
  static Obj real(double d);
  static Obj list(const std::vector<Obj>& items);
  static Obj list(const std::vector<std::string>& items);

  [[nodiscard]] Tcl_Obj* get() const { return p_; }
  [[nodiscard]] bool empty() const { return p_ == nullptr; }
  // The value as text ("" for no value).
  [[nodiscard]] std::string str() const;

 private:
  Tcl_Obj* p_ = nullptr;
};

// One word of a command: text, a number, a list, or anything that can make its Tcl value.
class Word {
 public:
  Word(std::string_view s) : obj(Obj::text(s)) {}
  Word(const char* s) : obj(Obj::text(s)) {}
  Word(const std::string& s) : obj(Obj::text(s)) {}
  Word(int n) : obj(Obj::integer(n)) {}
  Word(long n) : obj(Obj::integer(n)) {}
  Word(long long n) : obj(Obj::integer(n)) {}
  Word(unsigned n) : obj(Obj::integer(n)) {}
  Word(unsigned long n) : obj(Obj::integer(static_cast<long long>(n))) {}
  Word(unsigned long long n) : obj(Obj::integer(static_cast<long long>(n))) {}
  Word(double d) : obj(Obj::real(d)) {}
  Word(Obj o) : obj(std::move(o)) {}
  Word(const std::vector<std::string>& items) : obj(Obj::list(items)) {}
  template <class T>
    requires requires(const T& v) {
      { v.to_obj() } -> std::same_as<Obj>;
    }
  Word(const T& v) : obj(v.to_obj()) {}

  Obj obj;
};

// A callback without arguments (a button's command, a menu entry).
using Callback = std::function<void()>;

// An option value: a Tcl value, a callback (made into a command owned by the widget), or none
// (the option is left out, as an absent keyword would be).
class Value {
 public:
  Value() = default;
  Value(std::nullopt_t) {}
  Value(std::string_view s) : v_(Obj::text(s)) {}
  Value(const char* s) : v_(Obj::text(s)) {}
  Value(const std::string& s) : v_(Obj::text(s)) {}
  Value(int n) : v_(Obj::integer(n)) {}
  Value(long n) : v_(Obj::integer(n)) {}
  Value(long long n) : v_(Obj::integer(n)) {}
  Value(unsigned n) : v_(Obj::integer(n)) {}
  Value(unsigned long n) : v_(Obj::integer(static_cast<long long>(n))) {}
  Value(double d) : v_(Obj::real(d)) {}
  Value(Obj o) : v_(std::move(o)) {}
  Value(Callback f) {
    if (f) v_ = std::move(f);
  }
  template <class F>
    requires(std::invocable<F> && !std::convertible_to<F, std::string_view> &&
             !std::same_as<std::decay_t<F>, Callback>)
  Value(F f) : v_(Callback(std::move(f))) {}
  template <class T>
    requires requires(const T& v) {
      { v.to_obj() } -> std::same_as<Obj>;
    }
  Value(const T& v) : v_(v.to_obj()) {}

  [[nodiscard]] bool is_none() const { return std::holds_alternative<std::monostate>(v_); }
  [[nodiscard]] bool is_callback() const { return std::holds_alternative<Callback>(v_); }
  // None, or a value whose text is empty (Python's falsy text).
  [[nodiscard]] bool empty() const;
  [[nodiscard]] const Obj* obj() const { return std::get_if<Obj>(&v_); }
  [[nodiscard]] const Callback* callback() const { return std::get_if<Callback>(&v_); }
  // The text of a Tcl value; "" for none or a callback.
  [[nodiscard]] std::string str() const;

 private:
  std::variant<std::monostate, Obj, Callback> v_;
};

struct Option {
  std::string name;
  Value value;
};

// Keyword options in the order they were given (names without the leading "-").
class Options {
 public:
  Options() = default;
  Options(std::initializer_list<Option> items) : items_(items) {}

  [[nodiscard]] bool has(std::string_view name) const;
  // The value of name, or nullptr when it was not given.
  [[nodiscard]] const Value* get(std::string_view name) const;
  // The value of name when given and not none or empty, else fallback.
  [[nodiscard]] Value value_or(std::string_view name, Value fallback) const;
  // Removes name and returns its value (nothing when absent).
  std::optional<Value> take(std::string_view name);
  // Sets name (replacing an earlier value) and returns *this.
  Options& set(std::string_view name, Value v);
  // Sets name only when it has no value that is not none.
  Options& set_default(std::string_view name, Value v);
  [[nodiscard]] bool empty() const { return items_.empty(); }
  [[nodiscard]] const std::vector<Option>& items() const { return items_; }

 private:
  std::vector<Option> items_;
};

// The fields of a toolkit event that the handlers read.
struct Event {
  std::string widget;     // %W
  int x = 0, y = 0;       // %x %y: pointer in the widget
  int x_root = 0, y_root = 0;  // %X %Y: pointer on the screen
  int delta = 0;          // %D: wheel delta
  int width = 0, height = 0;  // %w %h
  int button = 0;         // %b
  std::string keysym;     // %K
  int state = 0;          // %s: modifier bits of a key or button event (Shift 0x1, Control 0x4)
  bool stop = false;      // set by a handler: the binding answers "break"
};
using EventHandler = std::function<void(Event&)>;

// A command's arguments after its name, as texts; its answer is the command's result.
using CommandFn = std::function<std::string(const std::vector<std::string>& args)>;

class Tk {
 public:
  // Opens the interpreter with Tk on $DISPLAY (fontconfig aliases in place first); the root
  // window "." starts withdrawn. (false, reason) when there is no display or Tk cannot start.
  static std::pair<bool, std::string> open(std::string_view app_name = "meridoka");
  [[nodiscard]] static bool is_open();
  // Deletes the interpreter with every widget, command, timer and image of it.
  static void close();
  // The interpreter; throws TclError when it is not open or the caller is another thread.
  static Tcl_Interp* interp();
  // Runs the event loop until the root window is gone.
  static void mainloop();
  // Handles pending events (Tcl's "update").
  static void update();
  // Handles events for about seconds (for tests and short waits on the main thread).
  static void pump(double seconds);
};

// Runs one command given as its words; returns the result, or throws TclError.
Obj eval(const std::vector<Obj>& words);
Obj eval(std::initializer_list<Word> words);
std::string call(std::initializer_list<Word> words);
// The same, followed by options as "-name value" pairs; callbacks become commands owned by owner.
std::string call_with(std::initializer_list<Word> words, const Options& opts,
                      std::string_view owner = {});
// Runs the command and reports whether it succeeded; never throws.
bool try_call(std::initializer_list<Word> words) noexcept;

// Reading results back.
long long to_int(const Obj& o);
double to_double(const Obj& o);
std::vector<Obj> to_list(const Obj& o);
std::vector<std::string> to_strings(const Obj& o);

// Makes a Tcl command that runs fn and returns its name. With owner (a widget path), the command
// is deleted when that widget is destroyed; with slot too, it replaces the owner's earlier command
// of that slot. Exceptions of fn are caught: a TclError becomes the command's error, any other
// is logged and becomes an error too.
std::string make_command(CommandFn fn, std::string_view owner = {}, std::string_view slot = {});
void delete_command(const std::string& name);
// Calls fn once when the widget at path is destroyed (never after the interpreter is closed).
void on_destroy(std::string_view path, std::function<void()> fn);

// Tk's bind on a widget (or another bind tag): handler runs with the event's fields. add keeps the
// earlier bindings of the sequence ("+"), otherwise they are replaced.
void bind_event(std::string_view tag, std::string_view sequence, EventHandler handler, bool add = false);

// Widget helpers. A new path under parent: parent + "." + prefix + a number never used before.
std::string new_path(std::string_view parent, std::string_view prefix = "w");
// Creates a widget of type (such as "frame" or "ttk::label") at path with options.
std::string create(std::string_view type, std::string_view path, const Options& opts = {});
void configure(std::string_view path, const Options& opts);
std::string cget(std::string_view path, std::string_view option);
bool exists(std::string_view path);
std::string winfo(std::string_view what, std::string_view path);
long long winfo_int(std::string_view what, std::string_view path);
void destroy(std::string_view path) noexcept;

// Timers on the main thread, kept per drawing so that a redraw can cancel what it started.
class Timers {
 public:
  Timers() = default;
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // Runs fn once after ms milliseconds; returns an id for cancel.
  std::uint64_t after(int ms, std::function<void()> fn);
  void cancel(std::uint64_t id);
  void cancel_all();
  [[nodiscard]] std::size_t pending() const { return ids_.size(); }

 private:
  friend struct TimerAccess;
  std::set<std::uint64_t> ids_;
};

// A photo image freed when its owner lets it go.
class Image {
 public:
  Image() = default;
  // Takes over the image of that name in the open interpreter.
  explicit Image(std::string name);
  Image(Image&& o) noexcept : name_(std::exchange(o.name_, {})), generation_(o.generation_) {}
  Image& operator=(Image&& o) noexcept;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image();

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool empty() const { return name_.empty(); }
  [[nodiscard]] Obj to_obj() const { return Obj::text(name_); }
  [[nodiscard]] int width() const;
  [[nodiscard]] int height() const;

 private:
  std::string name_;
  std::uint64_t generation_ = 0;
};

}  // namespace meridoka::toolkit

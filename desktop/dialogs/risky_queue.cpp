// The risky-file queue, its two outcomes and the warning lines of a risk record.
#include "desktop/dialogs/risky_queue.h"

#include <exception>
#include <system_error>

#include "base/app_log.h"
#include "base/record.h"
#include "base/text.h"
#include "desktop/toolkit/row_text.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "i18n/t.h"

namespace meridoka::dialogs {
namespace {

using base::text_of;

// Loose truth of a JSON field: missing, null, false, 0, "" and empty containers are false. A
// non-empty string is true whatever it says, even "0".
bool truthy(const Json& rec, const char* key) {
  if (!rec.is_object()) return false;
  auto it = rec.find(key);
  if (it == rec.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  return !it->empty();
}

// The template is translated before the name goes in, because the lookup needs the fixed text. The
// name is shortened to 20 to fit the message.
std::string fill_name(std::string_view tmpl, const std::string& name) {
  return base::replace_all(i18n::t(tmpl), "{name}", toolkit::short_text(name, 20));
}

}  // namespace

// The texts are kept untranslated and go through i18n::t when risk_lines uses them, so they follow
// the language in force at that moment.
const std::vector<RiskText> RISK_TEXT = {
    {"rtl", "文件名里藏了从右往左的伪装字符，真实后缀可能被藏在后面看不清。"},
    {"double_ext", "双扩展名：真实类型是可执行文件，前面的后缀只是伪装。"},
    {"hidden_exe", "内容其实是可执行程序，却挂着别的后缀——有人可能改了后缀想藏起来。"},
    {"fake_ext", "扩展名写着可执行文件，内容却不是——文件已损坏，或者被别人伪装过。"},
    {"broken_pe", "可执行文件的头部是坏的，可能没传完整，也可能被篡改过。"},
    {"exec_signed", "Windows 可执行文件，带数字签名（能看出发布者，但仍不能保证绝对安全）。"},
    {"exec_unsigned", "Windows 可执行文件，没有数字签名——无法确认是谁做的。"},
    {"exec_unknown", "Windows 可执行文件，签名信息读不出来。"},
    {"script", "脚本文件：双击就会执行里面写的命令，内容可以随时被人改。"},
    {"package", "安装包：安装时会往系统里写文件、改设置，来源不明就别装。"},
    {"shortcut", "快捷方式：点开可能去执行任意命令或打开任意网址。"},
};

// Lines come in the order of the record's codes, not of the table. Unknown codes give no line and
// a repeated code repeats its line, so the result may be empty.
std::vector<std::string> risk_lines(const Json& risk) {
  std::vector<std::string> out;
  if (!risk.is_object() || risk.empty()) return out;
  auto codes = risk.find("codes");
  if (codes == risk.end() || !codes->is_array()) return out;
  for (const auto& c : *codes) {
    if (!c.is_string()) continue;
    for (const auto& row : RISK_TEXT) {
      if (row.code == c.get_ref<const std::string&>()) out.push_back(i18n::t(row.text));
    }
  }
  return out;
}

std::string stored_risk_level(const Json& it) { return toolkit::risk_level(it); }

// Any level but these two, an empty one included, means no warning.
bool is_risky_item(const Json& it) {
  std::string level = stored_risk_level(it);
  return level == "warn" || level == "danger";
}

// For the log, so nothing is dropped: unknown codes stay, and values that are not strings are
// written as JSON. ["rtl", 7] gives "rtl,7".
std::string joined_codes(const Json& risk) {
  std::vector<std::string> parts;
  if (risk.is_object()) {
    auto codes = risk.find("codes");
    if (codes != risk.end() && codes->is_array()) {
      for (const auto& c : *codes) parts.push_back(c.is_string() ? c.get<std::string>() : c.dump());
    }
  }
  return base::join(parts, ",");
}

RiskState& root_risk_state() {
  // Held by the interpreter itself and freed with it, so a new root (a new interpreter) starts
  // with a fresh queue and seen set.
  static RiskState without_root;
  // Without an interpreter there is nothing to attach to, so such callers share one static state.
  if (!toolkit::Tk::is_open()) return without_root;
  Tcl_Interp* interp = toolkit::Tk::interp();
  static const char* KEY = "meridoka-risk-state";
  auto* st = static_cast<RiskState*>(Tcl_GetAssocData(interp, KEY, nullptr));
  if (!st) {
    st = new RiskState();
    Tcl_SetAssocData(interp, KEY, [](ClientData p, Tcl_Interp*) { delete static_cast<RiskState*>(p); }, st);
  }
  return *st;
}

RiskyQueue::RiskyQueue(RiskState& state, RiskHooks hooks) : state_(state) {
  state_.hooks = std::move(hooks);
  ++state_.drawing;
  // Restarts warnings left over from an earlier drawing. If a pump is still on the stack, waiting
  // in the old dialog, it is left alone: it reschedules itself through the new hooks once that
  // dialog ends as interrupted.
  if (state_.busy && !state_.pumping && state_.hooks.after) {
    // The timer holds the state and not this object, which the next drawing may replace before it
    // fires.
    RiskState* st = &state_;
    state_.hooks.after(200, [st] { risk_pump(*st); });
  }
}

void RiskyQueue::check_risky(const Json& inc) {
  // A pass during open warnings is ignored whole. Its items are not marked as seen, so a later
  // pass that still lists them picks them up.
  if (state_.busy || !state_.queue.empty()) return;
  std::vector<Json> pending;
  if (inc.is_array()) {
    for (const auto& e : inc) {
      // Skipped without being marked, so the file is judged once it has arrived completely.
      if (truthy(e, "receiving")) continue;
      if (text_of(e, "kind") == "text") continue;
      if (!is_risky_item(e)) continue;
      std::string id = text_of(e, "id");
      if (state_.seen.count(id)) continue;
      // Marked when queued rather than when answered, so a decided item is not offered again; only
      // a failed dialog takes the mark back.
      state_.seen.insert(id);
      pending.push_back(e);
    }
  }
  if (pending.empty()) return;
  // Set before the timer starts, so passes during the 200 ms delay add nothing.
  state_.busy = true;
  for (auto& p : pending) state_.queue.push_back(std::move(p));
  if (state_.hooks.after) {
    RiskState* st = &state_;
    state_.hooks.after(200, [st] { risk_pump(*st); });
  }
}

void RiskyQueue::_risk_pump() { risk_pump(state_); }

// Shows the queued warnings one after another, each blocking in its dialog. busy stays true from
// the first to the last, pumping only while this loop is on the stack.
void risk_pump(RiskState& state_) {
  if (state_.pumping) return;  // a pump already runs further down the stack
  state_.pumping = true;
  while (!state_.queue.empty()) {
    // Taken off the queue before asking, so it must be put back if the dialog is interrupted.
    Json it = state_.queue.front();
    state_.queue.pop_front();
    WarnEnd end = WarnEnd::decided;
    try {
      // A copy: a redraw during the modal wait replaces the hooks under the running call.
      auto ask = state_.hooks.ask;
      // Handled by the catch just below: the item is logged, loses its seen mark, and the loop
      // goes on to the next.
      if (!ask) throw std::runtime_error("no warning dialog");
      end = ask(it);
    } catch (const std::exception& e) {
      if (state_.hooks.log) state_.hooks.log(std::string("风险弹窗失败: ") + e.what() + "\n" + base::short_stack(3));
      state_.seen.erase(text_of(it, "id"));  // offered again by a later pass
      continue;
    } catch (...) {
      if (state_.hooks.log) state_.hooks.log("风险弹窗失败: unknown error\n" + base::short_stack(3));
      state_.seen.erase(text_of(it, "id"));
      continue;
    }
    if (end == WarnEnd::interrupted) {
      // The window was redrawn under the warning: the item waits at the head of the queue for
      // the new drawing's dialog, shortly, on the new drawing's timer.
      state_.queue.push_front(std::move(it));
      // Only pumping is cleared. busy stays true, which keeps new passes out and lets the next
      // RiskyQueue resume the work.
      state_.pumping = false;
      if (state_.hooks.after) {
        RiskState* st = &state_;
        state_.hooks.after(200, [st] { risk_pump(*st); });
      }
      return;
    }
  }
  state_.busy = false;
  state_.pumping = false;
}

// Success needs both the store's word and the file's absence; the result decides the message and
// is returned.
bool risk_delete(const OutcomeHost& host, const Json& it, const std::string& name, const Json& risk) {
  std::string id = text_of(it, "id");
  std::filesystem::path file;
  // The path is looked up before the item is removed, while its record is still in the store.
  try {
    if (host.item_path) file = host.item_path(it);
  } catch (...) {
    base::log_caught("finding the item's file");
  }
  bool removed = false;
  try {
    removed = host.remove_item && host.remove_item(id);
  } catch (...) {
    removed = false;
  }
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is missing still counts as
  // present. With no known path the store's answer decides alone.
  bool gone = removed && (file.empty() || !std::filesystem::exists(std::filesystem::symlink_status(file, ec)));
  if (host.log) {
    host.log("risk: 用户选择删除 " + name + " (" + id + ") " + joined_codes(risk));
    if (!gone) host.log("risk: 删除失败 " + name + " (" + id + ") " + file.string());
  }
  if (host.set_flash) {
    if (gone) {
      host.set_flash(fill_name("已删除有风险的文件「{name}」", name), toolkit::MUTED, 3.2);
    } else {
      host.set_flash(fill_name("没能删除「{name}」，请到接收文件夹里手动删除", name), toolkit::ERR, 6.0);
    }
  }
  // Refreshed after a failure too, so the list shows what the store really holds.
  if (host.force_refresh) host.force_refresh();
  return gone;
}

// Changes neither the store nor the file. The item keeps its seen mark, so the same root does not
// ask about it again.
void risk_keep(const OutcomeHost& host, const Json& it, const std::string& name, const Json& risk) {
  std::string id = text_of(it, "id");
  if (host.log) host.log("risk: 用户选择保留 " + name + " (" + id + ") " + joined_codes(risk));
  if (host.set_flash) host.set_flash(fill_name("已保留「{name}」，打开前请再确认来源", name), toolkit::WARN, 4.0);
}

}  // namespace meridoka::dialogs

// The X11 side of the drop target: tkdnd 2.6 speaks XDND for the root window, and its events
// reach the Target through commands of ours. tkdnd's own text/uri-list decoding (it reads
// each %XX as a Latin-1 character and splits the list at every blank) is replaced by
// decode_uri_list: percent-decoding to bytes, then UTF-8, one URI a line.
#include <tcl.h>

#include <map>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "platform/desktop/drop.h"

namespace meridoka::platform::drop {

namespace {

struct Registration {
  Tcl_Interp* interp = nullptr;
  std::string path;
  Target* target = nullptr;
};

class X11System;
X11System* g_x11 = nullptr;

class X11System final : public System {
 public:
  X11System() { g_x11 = this; }
  ~X11System() override {
    if (g_x11 == this) g_x11 = nullptr;
  }
  bool init() override { return true; }
  std::int32_t register_window(std::uintptr_t win, Tcl_Interp* interp, const std::string& path, Target* target) override;
  void revoke(std::uintptr_t win) override;

  std::map<std::uintptr_t, Registration> regs;
};

int eval_words(Tcl_Interp* interp, const std::vector<std::string>& words) {
  std::vector<Tcl_Obj*> objs;
  for (const auto& w : words) {
    Tcl_Obj* o = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
    Tcl_IncrRefCount(o);
    objs.push_back(o);
  }
  int rc = Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
  for (auto* o : objs) Tcl_DecrRefCount(o);
  return rc;
}

// The bytes of what the selection gave: a list of byte values, a byte array, or a text whose
// characters are bytes (each below 256) or already decoded characters.
std::string selection_bytes(Tcl_Obj* data) {
  int n = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(nullptr, data, &n, &elems) == TCL_OK && n > 1) {
    std::string bytes;
    bool numbers = true;
    for (int i = 0; i < n && numbers; ++i) {
      int v = 0;
      if (Tcl_GetIntFromObj(nullptr, elems[i], &v) != TCL_OK) numbers = false;
      bytes.push_back(static_cast<char>(v & 0xFF));
    }
    if (numbers) return bytes;
  }
  int len = 0;
  const char* utf = Tcl_GetStringFromObj(data, &len);
  std::string text(utf, static_cast<std::size_t>(len));
  // Characters all below 256 that, taken as bytes, form UTF-8: the bytes as they came.
  std::string latin;
  Tcl_UniChar ch = 0;
  bool bytes_only = true, high = false;
  for (const char* p = utf; p < utf + len;) {
    p += Tcl_UtfToUniChar(p, &ch);
    if (ch > 0xFF) {
      bytes_only = false;
      break;
    }
    if (ch >= 0x80) high = true;
    latin.push_back(static_cast<char>(ch));
  }
  if (bytes_only && high && base::valid_utf8(latin)) return latin;
  return text;
}

std::vector<std::string> list_of(Tcl_Obj* obj) {
  std::vector<std::string> out;
  int n = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(nullptr, obj, &n, &elems) != TCL_OK) return out;
  for (int i = 0; i < n; ++i) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(elems[i], &len);
    if (len > 0) out.emplace_back(s, static_cast<std::size_t>(len));
  }
  return out;
}

// ::tkdnd::xdnd::_normalise_data type data: tkdnd's own normalising, except for file lists.
int normalise_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  try {
    if (objc != 3) return TCL_ERROR;
    std::string type = Tcl_GetString(objv[1]);
    if (type.rfind("text/uri-list", 0) == 0) {
      Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
      for (const auto& p : decode_uri_list(selection_bytes(objv[2]))) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(p.data(), static_cast<int>(p.size())));
      }
      Tcl_SetObjResult(interp, list);
      return TCL_OK;
    }
    Tcl_Obj* words[3] = {Tcl_NewStringObj("::tkdnd::xdnd::_normalise_data_tk", -1), objv[1], objv[2]};
    Tcl_IncrRefCount(words[0]);
    int rc = Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(words[0]);
    return rc;
  } catch (...) {
    return TCL_ERROR;
  }
}

// ::tkdnd::xdnd::_HandleXdndPosition target x y ?source?: tkdnd names the innermost widget
// under the pointer and refuses unless that very widget is registered; the window is
// registered as a whole, so the nearest registered ancestor stands in for it.
int position_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  try {
    if (objc < 4) return TCL_ERROR;
    std::string w = Tcl_GetString(objv[1]);
    for (std::string at = w; !at.empty();) {
      if (eval_words(interp, {"bind", at, "<<DropTargetTypes>>"}) == TCL_OK && *Tcl_GetStringResult(interp)) {
        w = at;
        break;
      }
      if (eval_words(interp, {"winfo", "parent", at}) != TCL_OK) break;
      at = Tcl_GetStringResult(interp);
    }
    std::vector<Tcl_Obj*> words = {Tcl_NewStringObj("::tkdnd::xdnd::_HandleXdndPosition_tk", -1),
                                   Tcl_NewStringObj(w.data(), static_cast<int>(w.size()))};
    for (int i = 2; i < objc; ++i) words.push_back(objv[i]);
    for (auto* o : words) Tcl_IncrRefCount(o);
    Tcl_ResetResult(interp);
    int rc = Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), TCL_EVAL_GLOBAL);
    for (auto* o : words) Tcl_DecrRefCount(o);
    return rc;
  } catch (...) {
    return TCL_ERROR;
  }
}

// ::meridoka_drop_event kind win ?data?: answers tkdnd with the copy action.
int event_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  try {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("copy", -1));
    if (objc < 3 || !g_x11) return TCL_OK;
    std::string kind = Tcl_GetString(objv[1]);
    Tcl_WideInt win = 0;
    if (Tcl_GetWideIntFromObj(nullptr, objv[2], &win) != TCL_OK) return TCL_OK;
    auto it = g_x11->regs.find(static_cast<std::uintptr_t>(win));
    if (it == g_x11->regs.end() || !it->second.target) return TCL_OK;
    Target* t = it->second.target;
    if (kind == "enter") {
      t->drag_enter();
    } else if (kind == "over") {
      t->drag_over();
    } else if (kind == "leave") {
      t->drag_leave();
    } else if (kind == "drop" && objc >= 4) {
      FileListData data(list_of(objv[3]));
      t->drop(&data);
    }
  } catch (...) {
    log("ole event err");
  }
  return TCL_OK;
}

bool prepare(X11System&, Tcl_Interp* interp) {
  // Done once per interpreter: our event command exists then.
  if (eval_words(interp, {"info", "commands", "::meridoka_drop_event"}) == TCL_OK && *Tcl_GetStringResult(interp)) {
    return true;
  }
  if (eval_words(interp, {"package", "require", "tkdnd"}) != TCL_OK) {
    log(std::string("ole tkdnd unavailable: ") + Tcl_GetStringResult(interp));
    return false;
  }
  // tkdnd defines its procedures when loaded; ours replaces the file-list decoding.
  if (eval_words(interp, {"rename", "::tkdnd::xdnd::_normalise_data", "::tkdnd::xdnd::_normalise_data_tk"}) != TCL_OK) {
    log(std::string("ole tkdnd has no _normalise_data: ") + Tcl_GetStringResult(interp));
    return false;
  }
  Tcl_CreateObjCommand(interp, "::tkdnd::xdnd::_normalise_data", normalise_cmd, nullptr, nullptr);
  if (eval_words(interp, {"rename", "::tkdnd::xdnd::_HandleXdndPosition", "::tkdnd::xdnd::_HandleXdndPosition_tk"}) != TCL_OK) {
    log(std::string("ole tkdnd has no _HandleXdndPosition: ") + Tcl_GetStringResult(interp));
    return false;
  }
  Tcl_CreateObjCommand(interp, "::tkdnd::xdnd::_HandleXdndPosition", position_cmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::meridoka_drop_event", event_cmd, nullptr, nullptr);
  return true;
}

std::int32_t X11System::register_window(std::uintptr_t win, Tcl_Interp* interp, const std::string& path, Target* target) {
  if (!interp) return E_FAIL;
  if (!prepare(*this, interp)) return E_FAIL;
  if (eval_words(interp, {"tkdnd::drop_target", "register", path, "DND_Files"}) != TCL_OK) {
    log(std::string("ole tkdnd register: ") + Tcl_GetStringResult(interp));
    return E_FAIL;
  }
  // The binding scripts hold only our command, a number of ours and tkdnd's %D.
  const std::string id = std::to_string(win);
  const std::vector<std::pair<std::string, std::string>> binds = {
      {"<<DropEnter>>", "::meridoka_drop_event enter " + id},
      {"<<DropPosition>>", "::meridoka_drop_event over " + id},
      {"<<DropLeave>>", "::meridoka_drop_event leave " + id},
      {"<<Drop:DND_Files>>", "::meridoka_drop_event drop " + id + " %D"},
  };
  for (const auto& [ev, script] : binds) {
    if (eval_words(interp, {"bind", path, ev, script}) != TCL_OK) return E_FAIL;
  }
  regs[win] = Registration{interp, path, target};
  return S_OK;
}

void X11System::revoke(std::uintptr_t win) {
  auto it = regs.find(win);
  if (it == regs.end()) return;
  Registration r = it->second;
  regs.erase(it);
  if (!r.interp || Tcl_InterpDeleted(r.interp)) return;
  eval_words(r.interp, {"tkdnd::drop_target", "unregister", r.path});
  Tcl_ResetResult(r.interp);
}

}  // namespace

std::unique_ptr<System> make_x11_system() {
  return std::make_unique<X11System>();
}

}  // namespace meridoka::platform::drop

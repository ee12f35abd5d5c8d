// The completion rule of a PC send: per-phone marks for an addressed item, the item's own marks
// otherwise.
#include "desktop/window/send_state.h"

#include "backend/store/state.h"

namespace meridoka::window {

namespace {

// The member of an object, or nullptr when it is missing or the value is no object.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto f = obj.find(key);
  return f == obj.end() ? nullptr : &*f;
}

// Whether a map (phone id → time) holds a true mark for the phone. A target that is not text
// can never be found in a map, so it never counts as marked.
bool marked(const Json* marks, const Json& phone) {
  if (!marks || !marks->is_object() || !phone.is_string()) return false;
  auto f = marks->find(phone.get_ref<const std::string&>());
  return f != marks->end() && store::truthy(*f);
}

}  // namespace

std::string out_done_state(const Json& it) {
  const Json* to = member(it, "to");
  if (to && to->is_array() && !to->empty()) {
    const Json* got = member(it, "got_dev");
    const Json* dropped = member(it, "dropped_dev");
    for (const Json& phone : *to)
      if (!marked(got, phone) && !marked(dropped, phone)) return "";
    for (const Json& phone : *to)
      if (marked(got, phone)) return "done";
    return "canceled";
  }
  const Json* got = member(it, "got");
  if (got && store::truthy(*got)) return "done";
  const Json* dropped = member(it, "dropped");
  if (dropped && store::truthy(*dropped)) return "canceled";
  return "";
}

}  // namespace meridoka::window

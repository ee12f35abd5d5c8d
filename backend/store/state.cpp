// The shared item list's file (placeholder: load and save only).
#include "backend/store/state.h"

#include <stdexcept>

#include "backend/store/folders.h"
#include "base/json_file.h"

namespace meridoka::store {

Json load_state() {
  auto r = base::read_json_file(STATE_FILE);
  if (r.ok() && r.value.is_object()) return r.value;
  return Json{{"files", Json::array()}};
}

void save_state(const Json& doc) {
  auto [ok, err] = base::write_json_file(STATE_FILE, doc, 1);
  if (!ok) throw std::runtime_error(err);
}

}  // namespace meridoka::store

// A received file becomes an item.
#include "backend/transfer/received.h"

#include <exception>

#include "backend/risk/inspect.h"
#include "backend/store/state.h"
#include "base/app_log.h"
#include "base/console.h"
#include "base/wire_json.h"

namespace meridoka::transfer {

void list_received(Json& item, const std::filesystem::path& file, const std::string& name, bool from_outside,
                   const std::string* first_bytes, std::optional<std::uint64_t> size) {
  if (from_outside) {
    try {
      Json risk = risk::inspect(file, name, first_bytes, size);
      if (risk::is_risky(risk)) {
        // Printed before the move below empties `risk`. A verdict that is not risky is dropped, so
        // an item with no "risk" key may have passed the check, failed to get one or come from the
        // PC.
        base::console_line("  ! 风险检查 " + name + " " + risk.value("level", std::string()) + " " +
                           base::wire_dump(risk.value("codes", Json::array())));
        item["risk"] = std::move(risk);
      }
    } catch (const std::exception& ex) {
      base::console_line(std::string("  ! 风险检查失败（不影响正常收件）: ") + ex.what());
    } catch (...) {
      base::log_swallowed("the risk check of " + name);
    }
  }
  // Kept outside the try so that a throw reaches the caller, and last so that the listed item
  // already carries its verdict.
  store::add_item(item);
}

}  // namespace meridoka::transfer

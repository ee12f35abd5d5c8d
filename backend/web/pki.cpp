// The local certificate authority.
#include "backend/web/pki.h"

#include "backend/store/folders.h"
#include "backend/web/app_state.h"

namespace meridoka::web {

std::filesystem::path PKI() { return store::DATA / "pki"; }

bool pki_ready() { return false; }

bool _pki_ensure() { return false; }

}  // namespace meridoka::web

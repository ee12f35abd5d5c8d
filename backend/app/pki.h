// The local certificate authority: a CA and a server certificate for the HTTPS listener, kept
// in DATA/pki (ca.key, ca.pem, server.key, server.crt).
#pragma once

#include <filesystem>

#include "backend/store/folders.h"

namespace meridoka::app {

// The certificate files' folder is the store's (DATA / "pki").
using store::PKI;
// Whether the certificate facility works (key generation, signing, parsing).
bool pki_ready();
// Makes the four files where needed and a new server certificate when the present one does not
// fit; true when the files are ready to serve. Never throws.
bool _pki_ensure();

}  // namespace meridoka::app

// The local certificate authority: a CA and a server certificate for the HTTPS listener, kept
// in DATA/pki (ca.key, ca.pem, server.key, server.crt).
#pragma once

#include <openssl/types.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "backend/store/folders.h"

namespace meridoka::app {

// The certificate files' folder is the store's (DATA / "pki").
using store::PKI;
// Whether the certificate facility works (key generation, signing, parsing).
bool pki_ready();
// Makes the four files where needed and a new server certificate when the present one does not
// fit; true when the files are ready to serve. A CA without its name constraints and path length
// 0, or one ending within 30 days, is made anew (and the server certificate with it), which the
// log notes. Never throws.
bool _pki_ensure();

// Whether the CA may sign for an IPv4 address (private, loopback or link-local ranges).
bool _pki_may_sign_for(const std::string& ipv4);
// Whether leaf verifies with ca as the one trusted certificate at time now (signature, validity,
// the CA's constraints).
bool _pki_chain_ok(X509* leaf, X509* ca, time_t now);

}  // namespace meridoka::app

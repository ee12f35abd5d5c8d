#!/usr/bin/env bash
# Signs a MERIDOKA installer for the update manifest and prints the manifest (JSON) on
# standard output. The private key stays with the publisher; the build pins its public half
# (-DUPDATE_PUBKEY=..., see cmake/update_settings.cmake).
#
#   scripts/sign-installer.sh KEY.pem INSTALLER VERSION URL [PLATFORM]
#
# PLATFORM defaults to linux-$(uname -m), the build's default UPDATE_PLATFORM.
# The public key to pin:  openssl pkey -in KEY.pem -pubout -outform DER | tail -c 32 | xxd -p -c 64
set -euo pipefail
if [ $# -lt 4 ] || [ $# -gt 5 ]; then
  echo "usage: $0 KEY.pem INSTALLER VERSION URL [PLATFORM]" >&2
  exit 2
fi
key=$1 installer=$2 version=$3 url=$4 platform=${5:-linux-$(uname -m)}
case "$version$url$platform" in
  *[[:cntrl:]\"\\]*) echo "version, url and platform must not hold quotes, backslashes or control characters" >&2; exit 2;;
esac
size=$(stat -c %s -- "$installer")
sha=$(sha256sum -- "$installer" | cut -d' ' -f1)
msg=$(mktemp)
trap 'rm -f "$msg"' EXIT
printf 'MERIDOKA installer\nproduct=MERIDOKA\nplatform=%s\nversion=%s\nsize=%s\nsha256=%s\n' \
  "$platform" "$version" "$size" "$sha" > "$msg"
sig=$(openssl pkeyutl -sign -rawin -inkey "$key" -in "$msg" | base64 -w0)
printf '{"version": "%s", "url": "%s", "size": %s, "sha256": "%s", "sig": "%s"}\n' \
  "$version" "$url" "$size" "$sha" "$sig"

# The update check's build settings: where the manifest and the download page live, and the
# Ed25519 public key that a downloaded installer's signature must verify with.
#
# A release build sets all three, e.g.
#   -DUPDATE_URL=https://HOST/meridokadownload/version.json -DUPDATE_PAGE_URL=https://HOST/
#   -DUPDATE_PUBKEY=<64 hex digits of the raw Ed25519 public key>
# Without UPDATE_PUBKEY the build makes a throw-away test key pair inside the build folder and
# pins its public half, so that the tests can sign installers; such a build trusts nothing a
# publisher signed.
set(UPDATE_URL "https://meridoka.invalid/meridokadownload/version.json" CACHE STRING
    "Address of the update manifest (empty: no online update check)")
set(UPDATE_PAGE_URL "https://meridoka.invalid/" CACHE STRING "Address of the download page")
set(UPDATE_PUBKEY "" CACHE STRING "Installer signer's Ed25519 public key, 64 hex digits")
set(UPDATE_PLATFORM "linux-${CMAKE_SYSTEM_PROCESSOR}" CACHE STRING
    "Platform name that signed installers carry")

foreach(_v UPDATE_URL UPDATE_PAGE_URL UPDATE_PLATFORM)
  if("${${_v}}" MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${_v} must not hold quotes or backslashes")
  endif()
endforeach()

set(MERIDOKA_UPDATE_TEST_KEY "")
if(UPDATE_PUBKEY STREQUAL "")
  set(_keydir "${PROJECT_BINARY_DIR}/update-test-key")
  set(MERIDOKA_UPDATE_TEST_KEY "${_keydir}/signer.pem")
  if(NOT EXISTS "${MERIDOKA_UPDATE_TEST_KEY}")
    file(MAKE_DIRECTORY "${_keydir}")
    execute_process(COMMAND openssl genpkey -algorithm ed25519 -out "${MERIDOKA_UPDATE_TEST_KEY}"
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not make the update test key")
    endif()
  endif()
  execute_process(COMMAND openssl pkey -in "${MERIDOKA_UPDATE_TEST_KEY}" -pubout -outform DER
                          -out "${_keydir}/signer.pub.der" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not read the update test key")
  endif()
  # The DER form of an Ed25519 public key ends in the 32 raw key bytes.
  file(READ "${_keydir}/signer.pub.der" _der HEX)
  string(LENGTH "${_der}" _len)
  math(EXPR _off "${_len} - 64")
  string(SUBSTRING "${_der}" ${_off} 64 _pinned)
  message(STATUS "Update signer: test key made in the build folder (set UPDATE_PUBKEY for a release)")
else()
  set(_pinned "${UPDATE_PUBKEY}")
endif()
string(TOLOWER "${_pinned}" _pinned)
if(NOT _pinned MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "UPDATE_PUBKEY must be 64 hex digits")
endif()
string(LENGTH "${_pinned}" _plen)
if(NOT _plen EQUAL 64)
  message(FATAL_ERROR "UPDATE_PUBKEY must be 64 hex digits")
endif()
set(MERIDOKA_UPDATE_PUBKEY_HEX "${_pinned}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/update_config.h.in"
               "${PROJECT_BINARY_DIR}/generated/meridoka_update_config.h" @ONLY)

// An in-process file server for the transfer tests: the real request handler and listener on
// 127.0.0.1, with a small route table that reaches the file routes directly, over a data root
// of the test's own. Clients speak from 127.0.0.2 (a phone) or 127.0.0.1 (the PC).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/json.h"
#include "tests/support/test_env.h"

namespace meridoka::http {
class VernoServer;
}

namespace meridoka::testing {

// The data root, its folders, the session token and the log, set once for the test program.
class TransferEnv {
 public:
  static TransferEnv& get();
  const std::filesystem::path& home() const { return home_->path(); }
  std::filesystem::path files() const { return home() / "pc-files"; }
  std::string app_log() const;
  // Lines of app.log written after `mark` (a size from log_size()).
  std::string log_since(std::size_t mark) const;
  std::size_t log_size() const;
  // Waits up to 5 s for `needle` to appear after `mark` (the line of a stream is written after
  // its last byte went out); the log since `mark` either way.
  std::string wait_log(std::size_t mark, const std::string& needle) const;

 private:
  TransferEnv();
  std::unique_ptr<TempDir> home_;
};

// Routes: GET "/f/<id>/...", "/d/<id>...", "/packed/<id>" (a download forced to
// application/zip under the name plus ".zip"), "/help/<id>" (the help page, "?wx=1" for its
// WeChat variant); POST "/api/bluetooth/import", "/api/bluetooth/send", "/api/bluetooth/receive".
class FileServer {
 public:
  // `kernel_tls`: the TLS context asks for the kernel's record layer, as the program's does
  // (used only where the kernel has it).
  explicit FileServer(bool tls = false, bool kernel_tls = false);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;
  int port() const { return port_; }

 private:
  std::unique_ptr<http::VernoServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// A PC file item pointing at a new file under TransferEnv::files(); listed at the head.
Json add_pc_file(const std::string& name, const std::string& content);
// A received file item (sender "手机") stored in RECV, sent by the phone TEST_PHONE_ID.
Json add_phone_file(const std::string& name, const std::string& content);

// The phone of add_phone_file, and the Cookie header value of its session (bound to its id).
inline constexpr const char* TEST_PHONE_ID = "abcdef0123456789";
const std::string& test_phone_cookie();

}  // namespace meridoka::testing

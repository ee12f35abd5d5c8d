// A TCP relay on loopback between a test's phone and the program, for the faults of real phone
// networks: the first connection it carries can be reset or stalled after a given number of
// bytes from the phone; later connections pass untouched. The relay reaches the program from
// the phone's address.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace meridoka::testing {

class TcpRelay {
 public:
  enum class Fault { none, reset, stall };

  // Listens on 127.0.0.1 (a free port) and carries each connection to 127.0.0.1:target_port.
  explicit TcpRelay(int target_port, std::string source_ip = "127.0.0.2");
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  // The next connection is reset (both sides, SO_LINGER 0) or stalls (nothing more is passed
  // either way, both sockets stay open) once `after` bytes from the phone have been passed on.
  void fault_next(Fault fault, std::int64_t after);
  // Whether the program ended its side of a stalled connection.
  bool stalled_closed_by_program() const { return stalled_closed_.load(); }
  // Bytes passed from phones to the program, over all connections.
  std::int64_t bytes_up() const { return up_.load(); }

 private:
  void accept_loop();
  void pump(int phone, int program, Fault fault, std::int64_t after);

  int target_, port_ = 0, lfd_ = -1;
  std::string source_;
  std::atomic<bool> stop_{false}, stalled_closed_{false};
  std::atomic<std::int64_t> up_{0};
  std::mutex lock_;
  Fault next_ = Fault::none;
  std::int64_t next_after_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace meridoka::testing

/*
 * Accepts connections on one thread and carries each on a thread of its own, which copies bytes
 * both ways between the phone's socket and a new one to the program. A fault set by fault_next()
 * waits under lock_ until the next carried connection takes it. Only bytes from the phone count
 * towards the fault, and both a reset and a stall strike at exactly that count. The loops wait in
 * steps of 100 ms so that they notice stop_.
 */
#include "tests/support/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace meridoka::testing {

namespace {

sockaddr_in loopback(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// send() may take only part of the bytes, so the rest is sent again. MSG_NOSIGNAL makes a closed
// peer an error here instead of a SIGPIPE that would end the test program.
bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

// Lingering for zero seconds makes close() send a reset and drop unsent data, where a plain close
// would end the connection in order.
void hard_close(int fd) {
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(fd);
}

}  // namespace

TcpRelay::TcpRelay(int target_port, std::string source_ip) : target_(target_port), source_(std::move(source_ip)) {
  lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback("127.0.0.1", 0);
  ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(lfd_, 16);
  socklen_t len = sizeof a;
  ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first because it alone adds to threads_; after that the vector can be
// walked without a lock.
TcpRelay::~TcpRelay() {
  stop_ = true;
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(lfd_);
}

void TcpRelay::fault_next(Fault fault, std::int64_t after) {
  std::lock_guard<std::mutex> lk(lock_);
  next_ = fault;
  next_after_ = after;
}

void TcpRelay::accept_loop() {
  while (!stop_) {
    pollfd p{lfd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int phone = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (phone < 0) continue;
    int program = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding to source_ before connecting is what makes the program see that address as its peer.
    sockaddr_in me = loopback(source_, 0), to = loopback("127.0.0.1", target_);
    if (::bind(program, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
        ::connect(program, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(program);
      ::close(phone);
      continue;
    }
    Fault fault;
    std::int64_t after;
    {
      // Taken and cleared in one step, and only after the connect succeeded, so a failed
      // connection does not use up the fault.
      std::lock_guard<std::mutex> lk(lock_);
      fault = next_;
      after = next_after_;
      next_ = Fault::none;
    }
    threads_.emplace_back([this, phone, program, fault, after] { pump(phone, program, fault, after); });
  }
}

void TcpRelay::pump(int phone, int program, Fault fault, std::int64_t after) {
  std::int64_t passed = 0;
  bool stalled = false, program_gone = false;
  std::vector<char> buf(65536);
  while (!stop_) {
    if (stalled) {
      // Half-open: the phone is gone from the network; only the program's end is watched.
      pollfd p{program, POLLIN, 0};
      if (program_gone) {
        ::usleep(100000);
      } else if (::poll(&p, 1, 100) > 0 && ::recv(program, buf.data(), buf.size(), MSG_DONTWAIT) <= 0) {
        // Data the program sends during a stall is read and dropped; only an end or an error sets
        // the flag. From then on the loop just sleeps, keeping both sockets open until the relay
        // goes.
        program_gone = true;
        stalled_closed_ = true;
      }
      continue;
    }
    pollfd p[2] = {{phone, POLLIN, 0}, {program, POLLIN, 0}};
    if (::poll(p, 2, 100) <= 0) continue;
    if (p[0].revents) {
      std::size_t want = buf.size();
      // Never reads past the limit: with after = 100000 and a first read of 65536, the next asks
      // for at most 34464. With after = 0 nothing is read, and the fault strikes once the phone's
      // socket has an event.
      if (fault != Fault::none) want = std::size_t(std::min<std::int64_t>(std::int64_t(want), after - passed));
      ssize_t n = want > 0 ? ::recv(phone, buf.data(), want, 0) : 0;
      if (n <= 0 && want > 0) break;
      if (n > 0 && !send_all(program, buf.data(), std::size_t(n))) break;
      passed += n;
      up_ += n;
      if (fault != Fault::none && passed >= after) {
        if (fault == Fault::reset) {
          hard_close(phone);
          hard_close(program);
          return;
        }
        stalled = true;
        continue;
      }
    }
    if (p[1].revents) {
      ssize_t n = ::recv(program, buf.data(), buf.size(), 0);
      if (n <= 0 || !send_all(phone, buf.data(), std::size_t(n))) break;
    }
  }
  ::close(phone);
  ::close(program);
}

}  // namespace meridoka::testing

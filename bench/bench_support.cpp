#include "bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

extern char** environ;

namespace bench {

pid_t g_server = -1;

void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  if (g_server > 0) {
    ::kill(g_server, SIGKILL);
    ::waitpid(g_server, nullptr, 0);
  }
  std::exit(2);
}

int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind");
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

bool port_free(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

void write_random_file(const std::filesystem::path& file, std::uint64_t size) {
  std::ofstream out(file, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::mt19937 rng(1);
  for (char& c : block) c = char(rng() & 0xFF);
  for (std::uint64_t left = size; left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), std::streamsize(n));
    left -= n;
  }
  if (!out) fail("cannot write the test file");
}

pid_t start_program(const std::filesystem::path& home, int port, int lock_port) {
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  env_s.push_back("TALVERNIX_HOME=" + home.string());
  env_s.push_back("TALVERNIX_PORT=" + std::to_string(port));
  env_s.push_back("TALVERNIX_LOCK_PORT=" + std::to_string(lock_port));
  env_s.push_back("TALVERNIX_ALLOW_MULTI=1");
  env_s.push_back("TALVERNIX_CODE=135790");
  env_s.push_back("QW_UPDATE_URL=http://127.0.0.1:9/none");
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  const char* other = std::getenv("MERIDOKA_BENCH_BIN");
  std::string bin = other && *other ? other : MERIDOKA_BIN, arg = "--console";
  char* args[] = {bin.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, args, envp.data()) != 0) fail("spawn meridoka");
  posix_spawn_file_actions_destroy(&fa);
  g_server = pid;
  return pid;
}

}  // namespace bench

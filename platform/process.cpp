// Other processes, through /proc and kill(2).
#include "platform/process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "base/text.h"

namespace meridoka::platform {

namespace {

// The parent pid of a process from /proc/<pid>/stat, or -1.
long parent_of(long pid) {
  // A process that ended after /proc was listed has no stat file left, which gives -1.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(in, s)) return -1;
  // The command name may itself hold spaces and ")", so fields count from the last one: "12 (a) b)
  // S 7" leaves "S 7", parent 7.
  auto rp = s.rfind(')');
  if (rp == std::string::npos || rp + 4 > s.size()) return -1;
  // ") S ppid ..."
  auto fields = base::split(s.substr(rp + 2), " ");
  if (fields.size() < 2) return -1;
  auto v = base::parse_int(fields[1]);
  return v ? long(*v) : -1;
}

}  // namespace

// Walks one snapshot of pid and parent pairs breadth first, root included: root 10 with (20, 10)
// and (30, 20) gives 10, 20, 30.
std::vector<long> process_tree(long root) {
  std::vector<std::pair<long, long>> all;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      auto v = base::parse_int(e->d_name);
      if (!v || *v <= 0 || std::string(e->d_name).find_first_not_of("0123456789") != std::string::npos) continue;
      all.emplace_back(long(*v), parent_of(long(*v)));
    }
    ::closedir(d);
  }
  std::vector<long> tree{root};
  std::set<long> seen{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (auto& [pid, ppid] : all)
      if (ppid == tree[i] && seen.insert(pid).second) tree.push_back(pid);
  return tree;
}

bool is_own_copy(long pid) {
  if (pid <= 1 || pid == long(::getpid())) return false;
  std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
  struct stat a {}, b {};
  if (::stat((proc + "/exe").c_str(), &a) != 0 || ::stat("/proc/self/exe", &b) != 0) return false;
  // Device and inode identify the file itself, so another file put at the same path later does not
  // match.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The tree is listed in full before the first signal, because children of a killed parent are
// reparented and could no longer be found through it.
void end_process_tree(long pid) {
  const long self = long(::getpid());
  for (long p : process_tree(pid))
    if (p != self) ::kill(pid_t(p), SIGKILL);
  if (pid != self) ::kill(pid_t(pid), SIGTERM);
}

}  // namespace meridoka::platform

// A PC file fetched by many phones at once while others upload, `meridoka --console` beside a
// baseline measured in the same run.
//
//   bench_many_phones_bench [--secs S] [--fetchers F] [--idle I] [--uploaders U] [--kib K]
//                           [--repeat T] [--no-did]
//
// F phones (default 100) each fetch a 1 MiB PC share whole, one download after another on a
// kept-alive connection, as a phone that saves the file does (every download after its first is
// one the phone has already had); I more phones (default 100) hold a paired connection open and
// idle; U phones (default 20) each upload a K KiB file (default 64) again and again, recalling
// each upload after its answer (the list keeps the newest 500 items: unrecalled uploads would
// push the share off it); the upload's time is measured, the recall's is not. Each phone
// speaks from its own address (127.0.0.2 and up) and is paired on its own. For S seconds a turn
// (default 5), T turns (default 3) in alternation with the baseline, best of each. With
// --no-did the fetching phones name no device (an old page): each delivery is the whole item's
// mark, kept with the address of the latest phone.
// Baseline: nginx where it is installed (its own configuration on loopback: the same file sent
// with sendfile on kept-alive connections, each upload a PUT written to a file by the dav
// module, the recall answered after its body is read); else a bare server in this process, one
// thread per kept-alive connection: a GET answered by sendfile of the file, a PUT by writing its
// body to a file.
// Aims: downloads 0.9 of the baseline's MB/s or better, upload p50 within 2x the baseline's.
#include <arpa/inet.h>
#include <curl/curl.h>

#include "bench_support.h"
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using bench::fail;
using bench::free_port;
using bench::keep_text;
using bench::count_bytes;
using bench::status_kib;

struct Phone {
  std::string ip;
  std::string did;
  std::string cookie;
};

CURL* handle_for(const Phone& p) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_INTERFACE, p.ip.c_str());
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  if (!p.cookie.empty()) curl_easy_setopt(c, CURLOPT_COOKIE, p.cookie.c_str());
  return c;
}

// Why the last request on this thread failed ("" when it did not).
thread_local std::string last_error;

// The status of a request on c, 0 when it failed (last_error says why).
long perform(CURL* c) {
  long status = 0;
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    last_error.clear();
  } else {
    last_error = curl_easy_strerror(rc);
  }
  return status;
}

std::string pair(const std::string& base, const std::string& ip) {
  std::string cookie = bench::pair_by_code(base, ip, "135790", 600);
  if (cookie.empty()) fail("phone " + ip + " could not pair");
  return cookie;
}

// The bare server: one thread per kept-alive connection.
struct Bare {
  fs::path file;
  std::uint64_t size = 0;
  fs::path uploads;
  std::atomic<long> n{0};
};

void serve_connection(int c, Bare* b) {
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int fd = ::open(b->file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string in;
  char buf[65536];
  for (;;) {
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) goto done;
      in.append(buf, std::size_t(n));
    }
    {
      const std::string head = in.substr(0, end);
      in.erase(0, end + 4);
      if (head.rfind("PUT ", 0) == 0 || head.rfind("POST ", 0) == 0) {
        // A PUT's body goes to a file, a POST's (the recall) is read and dropped.
        const auto cl = head.find("Content-Length: ");
        std::uint64_t left = cl == std::string::npos ? 0 : std::strtoull(head.c_str() + cl + 16, nullptr, 10);
        const fs::path to = head[1] == 'U' ? b->uploads / ("up" + std::to_string(b->n++)) : fs::path("/dev/null");
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::size_t first = std::size_t(std::min<std::uint64_t>(left, in.size()));
        (void)!::write(out, in.data(), first);
        in.erase(0, first);
        left -= first;
        while (left > 0) {
          const ssize_t n = ::read(c, buf, std::size_t(std::min<std::uint64_t>(left, sizeof buf)));
          if (n <= 0) {
            ::close(out);
            goto done;
          }
          (void)!::write(out, buf, std::size_t(n));
          left -= std::uint64_t(n);
        }
        ::close(out);
        static const std::string ok = "{\"ok\": true}";
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(ok.size()) + "\r\n\r\n" + ok;
        if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size())) goto done;
        continue;
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(b->size) + "\r\n\r\n";
      if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size())) goto done;
      off_t off = 0;
      std::uint64_t left = b->size;
      while (left > 0) {
        const ssize_t n = ::sendfile(c, fd, &off, std::min<std::uint64_t>(left, 1 << 20));
        if (n <= 0) goto done;
        left -= std::uint64_t(n);
      }
    }
  }
done:
  ::close(fd);
  ::close(c);
}

void serve_bare(int listener, Bare* b) {
  for (;;) {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::thread(serve_connection, c, b).detach();
  }
}

struct Turn {
  double mbps = 0;
  double up_p50 = 0, up_p99 = 0;
  long uploads = 0;
};

// One turn against `base`: fetchers download `get_path` (with ?d= of each phone), uploaders PUT
// to `put_path` (with the file's name after it when it ends in '/'), the idle phones hold their
// connections. Any 2xx answer is a success (nginx answers a PUT 201 or 204).
Turn turn(const char* who, const std::string& base, const std::string& get_path, const std::string& put_path,
          const std::vector<Phone>& fetchers, const std::vector<Phone>& idle, const std::vector<Phone>& uploaders,
          std::uint64_t size, std::size_t up_bytes, double secs) {
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> bad{false};
  std::mutex m;
  std::vector<double> up_ms;
  std::vector<CURL*> idle_handles;
  for (const auto& p : idle) {
    CURL* c = handle_for(p);
    std::uint64_t sink = 0;
    curl_easy_setopt(c, CURLOPT_URL, (base + "/api/info?d=" + p.did).c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    (void)perform(c);  // the connection stays open, idle, until the turn ends
    idle_handles.push_back(c);
  }
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
  std::vector<std::thread> threads;
  for (const auto& p : fetchers) {
    threads.emplace_back([&, p] {
      CURL* c = handle_for(p);
      const std::string url =
          p.did.empty() ? base + get_path
                        : base + get_path + (get_path.find('?') == std::string::npos ? "?" : "&") + "d=" + p.did;
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      while (Clock::now() < end && !bad) {
        std::uint64_t got = 0;
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, count_bytes);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
        const long st = perform(c);
        if (st != 200 || got != size) {
          if (!bad.exchange(true))
            std::fprintf(stderr, "download: status %ld, %llu bytes %s\n", st, (unsigned long long)got,
                         last_error.c_str());
        }
        total += got;
      }
      curl_easy_cleanup(c);
    });
  }
  const std::string body(up_bytes, 'u');
  for (std::size_t k = 0; k < uploaders.size(); ++k) {
    threads.emplace_back([&, k] {
      const Phone& p = uploaders[k];
      CURL* c = handle_for(p);
      curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
      std::vector<double> mine;
      while (Clock::now() < end && !bad) {
        std::uint64_t sink = 0;
        std::string answer;
        const std::string name = "up" + std::to_string(k) + ".jpg";
        const std::string url = base + put_path + (put_path.back() == '/' ? name : std::string()) + "?name=" + name +
                                "&d=" + p.did;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_text);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
        const auto a = Clock::now();
        const long st = perform(c);
        if (st / 100 != 2) {
          if (!bad.exchange(true)) std::fprintf(stderr, "upload: status %ld %s\n", st, last_error.c_str());
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        // Each upload is recalled at once (not timed): the uploads never push the share off the
        // list, which keeps the newest 500 items.
        const auto at = answer.find("\"id\": \"");
        const std::string recall = "{\"id\": \"" + (at == std::string::npos ? std::string() : answer.substr(at + 7, 12)) + "\"}";
        curl_easy_setopt(c, CURLOPT_URL, (base + "/api/recall?d=" + p.did).c_str());
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "POST");
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, recall.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(recall.size()));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, count_bytes);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        const long rs = perform(c);
        if (rs / 100 != 2) {
          if (!bad.exchange(true)) std::fprintf(stderr, "recall: status %ld %s\n", rs, last_error.c_str());
        }
      }
      curl_slist_free_all(h);
      curl_easy_cleanup(c);
      std::lock_guard<std::mutex> g(m);
      up_ms.insert(up_ms.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  for (CURL* c : idle_handles) curl_easy_cleanup(c);
  if (bad) fail(std::string("a download or an upload failed on ") + who + ": " + base);
  Turn r;
  r.mbps = double(total) / 1e6 / took;
  std::sort(up_ms.begin(), up_ms.end());
  r.uploads = long(up_ms.size());
  if (!up_ms.empty()) {
    r.up_p50 = up_ms[up_ms.size() / 2];
    r.up_p99 = up_ms[std::min(up_ms.size() - 1, std::size_t(0.99 * double(up_ms.size())))];
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double secs = 5;
  int n_fetch = 100, n_idle = 100, n_up = 20, kib = 64, repeat = 3;
  bool no_did = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-did") no_did = true;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--no-did") {
      --i;
      continue;
    }
    if (k == "--secs") secs = std::atof(argv[i + 1]);
    else if (k == "--fetchers") n_fetch = std::max(1, std::atoi(argv[i + 1]));
    else if (k == "--idle") n_idle = std::max(0, std::atoi(argv[i + 1]));
    else if (k == "--uploaders") n_up = std::max(0, std::atoi(argv[i + 1]));
    else if (k == "--kib") kib = std::max(1, std::atoi(argv[i + 1]));
    else if (k == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  if (n_fetch + n_idle + n_up > 250) fail("at most 250 phones (127.0.0.2 to 127.0.0.251)");
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_ALL);
  char tmpl[] = "/tmp/meridoka-manybench-XXXXXX";
  if (!::mkdtemp(tmpl)) fail("mkdtemp");
  const fs::path root = tmpl;
  const fs::path file = root / "share.mp4";
  const std::uint64_t size = 1 << 20;
  bench::write_random_file(file, size);
  const fs::path home = root / "home";
  fs::create_directories(home / "data");
  {
    std::ofstream st(home / "data" / "state.json");
    st << "{\"files\": [{\"id\": \"5ba5e0000001\", \"kind\": \"file\", \"name\": \"share.mp4\", \"size\": " << size
       << ", \"sender\": \"电脑\", \"ts\": " << long(std::time(nullptr)) << ", \"src\": \"" << file.string()
       << "\", \"got\": 0}]}";
  }
  const int port = free_port();
  const pid_t pid = bench::start_program(home, port, free_port());
  const std::string http = "http://127.0.0.1:" + std::to_string(port);

  std::vector<Phone> fetchers, idle, uploaders;
  for (int i = 0; i < n_fetch + n_idle + n_up; ++i) {
    Phone p;
    p.ip = "127.0.0." + std::to_string(2 + i);
    char did[20];
    std::snprintf(did, sizeof did, "%016x", 0x7a11e000 + i);
    p.did = did;
    p.cookie = pair(http, p.ip);
    if (no_did && i < n_fetch) p.did.clear();
    (i < n_fetch ? fetchers : i < n_fetch + n_idle ? idle : uploaders).push_back(std::move(p));
  }

  Bare bare;
  bare.file = file;
  bare.size = size;
  bare.uploads = root / "bare-uploads";
  fs::create_directories(bare.uploads);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 512) != 0)
      fail("bare server");
    socklen_t n = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    std::thread(serve_bare, listener, &bare).detach();
    bare.n = 0;
    std::string base_url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    std::string put_path = "/up";
    const int nginx_port = free_port();
    const pid_t nginx = bench::start_nginx(root / "nginx", root, nginx_port);
    const char* base_name = "bare";
    if (nginx > 0) {
      base_url = "http://127.0.0.1:" + std::to_string(nginx_port);
      put_path = "/up/";
      base_name = "nginx";
    }

    const long rss0 = status_kib(pid, "VmRSS:");
    Turn b_best, m_best;
    for (int round = 0; round < repeat; ++round) {
      // Turn about: a burst of other work on the shared machine falls on both sides alike.
      const Turn b = turn(base_name, base_url, "/share.mp4", put_path, fetchers, idle, uploaders, size,
                          std::size_t(kib) * 1024, secs);
      const Turn m = turn("meridoka", http, "/d/5ba5e0000001/share.mp4", "/api/upload", fetchers, idle, uploaders, size,
                          std::size_t(kib) * 1024, secs);
      if (b.mbps > b_best.mbps) b_best = b;
      if (m.mbps > m_best.mbps) m_best = m;
      std::printf("  turn %d: meridoka %8.1f MB/s, upload p50 %6.2f ms   %s %8.1f MB/s, upload p50 %6.2f ms\n",
                  round + 1, m.mbps, m.up_p50, base_name, b.mbps, b.up_p50);
      std::fflush(stdout);
    }
    std::printf("%d phones%s fetching a 1 MiB share, %d idle, %d uploading %d KiB files; %.1f s a turn, best of %d\n",
                n_fetch, no_did ? " without a device id" : "", n_idle, n_up, kib, secs, repeat);
    std::printf("meridoka  %8.1f MB/s   uploads p50 %6.2f ms  p99 %7.2f ms (%ld uploads)\n", m_best.mbps,
                m_best.up_p50, m_best.up_p99, m_best.uploads);
    std::printf("%-9s %8.1f MB/s   uploads p50 %6.2f ms  p99 %7.2f ms (%ld uploads)\n", base_name, b_best.mbps,
                b_best.up_p50, b_best.up_p99, b_best.uploads);
    std::printf("ratio     %8.2f (aim 0.90)   upload p50 %.2fx (aim within 2x)\n", m_best.mbps / b_best.mbps,
                m_best.up_p50 / std::max(b_best.up_p50, 1e-3));
    std::printf("server memory: %ld KiB resident at start, %ld KiB now, %ld KiB at peak\n", rss0,
                status_kib(pid, "VmRSS:"), status_kib(pid, "VmHWM:"));
    bench::stop_nginx(nginx);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

// Range requests and listings of `meridoka --console` with a full list (500 items), each beside
// a baseline measured in the same run.
//
//   bench_list_range_bench [--secs S] [--phones N,M,...] [--clients K] [--mib F] [--items I]
//                          [--only ranges|lists] [--repeat T] [--after A] [--recall 1]
//
// 1. Ranges: K clients at once (default 8), each on one kept-alive connection from 127.0.0.2,
//    ask for 1 MiB at random offsets of one PC file of F MiB (default 256) for S seconds
//    (default 5), in T turns (default 3) taken in alternation with the baseline, best of each.
//    Baseline: a bare kept-alive server in this process that answers the same
//    requests by sendfile (what nginx does for a static file; nginx itself is not installed
//    here). Aim: 0.8 of the baseline's requests per second or better.
// 2. CPU per listing: one phone asks for /api/list on one kept-alive connection, one request
//    after another, for S seconds; the program's CPU (user and system, from /proc) per request
//    beside the bare server's (its connection threads' own CPU clocks) serving the same bytes.
//    Aim: within 10x the bare server's.
// 3. Listings: N phones (default 20, then 100, then 250), 127.0.0.2 and up, each paired on its
//    own and on a kept-alive connection, ask for /api/list every 800 ms, while the first phone
//    uploads 4 KiB files one after another. Baseline: the bare server answering the same
//    listing's bytes as a static file under the same polling. Aims: p99 under 10 ms with 20
//    phones, 50 ms with 100; the program's resident memory under 64 MB with 250. With
//    --recall 1 the uploader recalls each upload after its answer: the list stays the one every
//    phone sees most of (the Bluetooth imports), where otherwise the uploads soon fill it with
//    items only the uploading phone is shown.
// 4. After the phones stop: their connections closed, the program's resident memory every
//    A/4 seconds for A seconds (default 60; 0 leaves it out). Aim: back near what it was
//    before the first phone listed, within the minute.
#include <arpa/inet.h>
#include <curl/curl.h>

#include "bench_support.h"
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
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
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using bench::fail;
using bench::free_port;
using bench::g_server;
using bench::keep_text;
using bench::count_bytes;
using bench::process_cpu_s;
using bench::status_kib;

// One phone: its address, its session and a kept-alive libcurl handle.
struct Phone {
  std::string ip;
  std::string did;
  std::string cookie;
  CURL* c = nullptr;
};

CURL* handle_for(const std::string& ip) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_INTERFACE, ip.c_str());
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  return c;
}

// A GET on the phone's connection; the body's length, or -1 when it failed.
long long get(Phone& p, const std::string& url, const std::string& range = "", std::string* body = nullptr) {
  std::uint64_t got = 0;
  curl_easy_setopt(p.c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(p.c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(p.c, CURLOPT_COOKIE, p.cookie.empty() ? nullptr : p.cookie.c_str());
  curl_easy_setopt(p.c, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
  if (body) {
    curl_easy_setopt(p.c, CURLOPT_WRITEFUNCTION, keep_text);
    curl_easy_setopt(p.c, CURLOPT_WRITEDATA, body);
  } else {
    curl_easy_setopt(p.c, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(p.c, CURLOPT_WRITEDATA, &got);
  }
  if (curl_easy_perform(p.c) != CURLE_OK) return -1;
  long status = 0;
  curl_easy_getinfo(p.c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200 && status != 206) return -1;
  return body ? static_cast<long long>(body->size()) : static_cast<long long>(got);
}

// The bare server: one thread per connection, kept alive; GET /list answers `listing`, any other
// GET the file (206 for a Range).
struct Bare {
  int port = 0;
  fs::path file;
  std::uint64_t size = 0;
  std::string listing;
  mutable std::atomic<long long> cpu_ns{0};  // the connection threads' CPU while answering
};

long long thread_cpu_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void serve_connection(int c, const Bare* b) {
  const int fd = ::open(b->file.c_str(), O_RDONLY | O_CLOEXEC);
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string in;
  char buf[8192];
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
      if (head.rfind("GET /list", 0) == 0) {
        const long long t = thread_cpu_ns();
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(b->listing.size()) + "\r\n\r\n" + b->listing;
        if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size())) goto done;
        b->cpu_ns += thread_cpu_ns() - t;
        continue;
      }
      std::uint64_t from = 0, to = b->size - 1;
      const auto r = head.find("Range: bytes=");
      if (r != std::string::npos) {
        from = std::strtoull(head.c_str() + r + 13, nullptr, 10);
        to = std::strtoull(head.c_str() + head.find('-', r + 13) + 1, nullptr, 10);
      }
      const std::string answer =
          std::string(r == std::string::npos ? "HTTP/1.1 200 OK" : "HTTP/1.1 206 Partial Content") +
          "\r\nContent-Length: " + std::to_string(to - from + 1) + "\r\n\r\n";
      if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size())) goto done;
      off_t off = off_t(from);
      std::uint64_t left = to - from + 1;
      while (left > 0) {
        const ssize_t n = ::sendfile(c, fd, &off, std::min<std::uint64_t>(left, 262144));
        if (n <= 0) goto done;
        left -= std::uint64_t(n);
      }
    }
  }
done:
  ::close(fd);
  ::close(c);
}

void serve_bare(int listener, const Bare* b) {
  for (;;) {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::thread(serve_connection, c, b).detach();
  }
}

// K clients asking for 1 MiB ranges at random offsets for `secs`; requests per second.
double ranges(const std::string& url, const std::string& cookie, int clients, std::uint64_t size, double secs) {
  std::atomic<long> done{0};
  std::atomic<bool> bad{false};
  const auto stop = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int k = 0; k < clients; ++k) {
    threads.emplace_back([&, k] {
      Phone p{"127.0.0.2", "", cookie, handle_for("127.0.0.2")};
      std::mt19937_64 rng(std::uint64_t(k) * 7919 + 1);
      const std::uint64_t mib = 1 << 20;
      while (Clock::now() < stop) {
        const std::uint64_t from = rng() % (size - mib);
        const long long n = get(p, url, std::to_string(from) + "-" + std::to_string(from + mib - 1));
        if (n != static_cast<long long>(mib)) {
          bad = true;
          break;
        }
        ++done;
      }
      curl_easy_cleanup(p.c);
    });
  }
  for (auto& t : threads) t.join();
  if (bad) fail("a range came back wrong: " + url);
  return double(done) / std::chrono::duration<double>(Clock::now() - t0).count();
}

// One phone asking for `url` one request after another for `secs`: requests made.
long sequential(Phone& p, const std::string& url, double secs) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
  long n = 0;
  std::string body;
  while (Clock::now() < end) {
    body.clear();
    if (get(p, url, "", &body) <= 0) fail("a listing failed: " + url);
    ++n;
  }
  return n;
}

struct Latency {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t n = 0;
  long uploads = 0;
};

// Every phone polls `path` every 800 ms for `secs`; the first one also uploads when `upload` is
// set. Latencies of the polls, in ms.
Latency polls(std::vector<Phone>& phones, const std::string& base, const std::string& path, double secs,
              bool upload, bool recall = false) {
  std::mutex m;
  std::vector<double> ms;
  std::atomic<bool> bad{false};
  std::atomic<bool> stop{false};
  std::atomic<long> uploads{0};
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < phones.size(); ++i) {
    threads.emplace_back([&, i] {
      Phone& p = phones[i];
      // Spread over the period, as phones that came at different times are.
      auto next = t0 + std::chrono::microseconds(800000 * i / phones.size());
      std::vector<double> mine;
      while (next < end) {
        std::this_thread::sleep_until(next);
        std::string body;
        const auto a = Clock::now();
        const long long n = get(p, base + path + (path.find('?') == std::string::npos ? "?" : "&") + "d=" + p.did, "", &body);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        if (n <= 0) bad = true;
        next += std::chrono::milliseconds(800);
      }
      std::lock_guard<std::mutex> g(m);
      ms.insert(ms.end(), mine.begin(), mine.end());
    });
  }
  std::thread uploader;
  if (upload) {
    uploader = std::thread([&] {
      Phone p{phones[0].ip, phones[0].did, phones[0].cookie, handle_for(phones[0].ip)};
      std::string small(4096, 'x');
      curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
      for (long i = 0; !stop; ++i) {
        std::string answer;
        std::string url = base + "/api/upload?name=poll" + std::to_string(i) + ".txt&d=" + p.did;
        curl_easy_setopt(p.c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(p.c, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(p.c, CURLOPT_POSTFIELDS, small.data());
        curl_easy_setopt(p.c, CURLOPT_POSTFIELDSIZE, long(small.size()));
        curl_easy_setopt(p.c, CURLOPT_HTTPHEADER, h);
        curl_easy_setopt(p.c, CURLOPT_COOKIE, p.cookie.c_str());
        curl_easy_setopt(p.c, CURLOPT_WRITEFUNCTION, keep_text);
        curl_easy_setopt(p.c, CURLOPT_WRITEDATA, &answer);
        long status = 0;
        if (curl_easy_perform(p.c) == CURLE_OK) curl_easy_getinfo(p.c, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
          bad = true;
          break;
        }
        ++uploads;
        if (!recall) continue;
        const auto at = answer.find("\"id\": \"");
        const std::string body =
            "{\"id\": \"" + (at == std::string::npos ? std::string() : answer.substr(at + 7, 12)) + "\"}";
        std::uint64_t sink = 0;
        curl_easy_setopt(p.c, CURLOPT_URL, (base + "/api/recall?d=" + p.did).c_str());
        curl_easy_setopt(p.c, CURLOPT_CUSTOMREQUEST, "POST");
        curl_easy_setopt(p.c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(p.c, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(p.c, CURLOPT_WRITEFUNCTION, count_bytes);
        curl_easy_setopt(p.c, CURLOPT_WRITEDATA, &sink);
        status = 0;
        if (curl_easy_perform(p.c) == CURLE_OK) curl_easy_getinfo(p.c, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
          bad = true;
          break;
        }
      }
      curl_slist_free_all(h);
      curl_easy_cleanup(p.c);
    });
  }
  for (auto& t : threads) t.join();
  stop = true;
  if (uploader.joinable()) uploader.join();
  if (bad) fail("a poll or an upload failed: " + base + path);
  std::sort(ms.begin(), ms.end());
  Latency l;
  l.n = ms.size();
  l.uploads = uploads;
  if (ms.empty()) return l;
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
  l.p50 = at(0.50);
  l.p99 = at(0.99);
  l.max = ms.back();
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  double secs = 5;
  int clients = 8;
  double mib = 256;
  std::vector<int> counts{20, 100, 250};
  std::string only;  // "ranges" or "lists": that part alone
  int items = 500;
  int repeat = 3;
  double after = 60;
  bool recall = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--secs") secs = std::atof(argv[i + 1]);
    else if (k == "--clients") clients = std::atoi(argv[i + 1]);
    else if (k == "--mib") mib = std::atof(argv[i + 1]);
    else if (k == "--only") only = argv[i + 1];
    else if (k == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    else if (k == "--recall") recall = std::atoi(argv[i + 1]) != 0;
    else if (k == "--after") after = std::max(0.0, std::atof(argv[i + 1]));
    else if (k == "--items") items = std::max(1, std::min(500, std::atoi(argv[i + 1])));
    else if (k == "--phones") {
      counts.clear();
      for (const char* p = argv[i + 1]; *p;) {
        counts.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p) ++p;
      }
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_ALL);
  char tmpl[] = "/tmp/meridoka-listbench-XXXXXX";
  if (!::mkdtemp(tmpl)) fail("mkdtemp");
  const fs::path root = tmpl;
  const fs::path file = root / "big.mp4";
  const std::uint64_t size = std::uint64_t(mib * 1048576.0);
  bench::write_random_file(file, size);
  // 500 items: the big PC file at the head (the newest), then 499 phone files in the received
  // folder (Bluetooth imports, which every phone is shown), spread over the last days so that
// pruning keeps them all.
  const fs::path home = root / "home";
  fs::create_directories(home / "data");
  fs::create_directories(home / "received");
  {
    const long now = long(std::time(nullptr));
    std::ofstream st(home / "data" / "state.json");
    st << "{\"files\": [{\"id\": \"b0b0b0b0b0b0\", \"kind\": \"file\", \"name\": \"big.mp4\", \"size\": " << size
       << ", \"sender\": \"电脑\", \"ts\": " << now << ", \"src\": \"" << file.string() << "\", \"got\": 0, \"to\": []}";
    for (int i = 0; i < items - 1; ++i) {
      const std::string name = "photo_" + std::to_string(i) + ".jpg";
      std::ofstream(home / "received" / name) << std::string(4096, 'p');
      char id[16];
      std::snprintf(id, sizeof id, "a%011d", i);
      // Every other one a phone's upload (of one of the first 20 phones), the others Bluetooth
      // imports, which every phone is shown.
      char did[20];
      std::snprintf(did, sizeof did, "%016x", 0x5eed0000 + i % 20);
      const std::string sender = i % 2 ? "\"蓝牙\"" : "\"手机\", \"dev\": \"Phone " + std::to_string(i % 20) +
                                                          "\", \"devid\": \"" + did + "\"";
      st << ", {\"id\": \"" << id << "\", \"kind\": \"file\", \"stored\": \"" << name << "\", \"name\": \"" << name
         << "\", \"size\": 4096, \"sender\": " << sender << ", \"ts\": " << (now - 60 - i * 300) << ", \"got\": 0}";
    }
    st << "]}";
  }

  const int port = free_port();
  // MERIDOKA_BENCH_BIN runs another build of the program (an older one, to compare).
  const pid_t pid = bench::start_program(home, port, free_port());
  const std::string http = "http://127.0.0.1:" + std::to_string(port);

  // Each phone pairs from its own address by the six-digit form; the answer's cookie is its session.
  const int most = *std::max_element(counts.begin(), counts.end());
  std::vector<Phone> phones;
  for (int i = 0; i < most; ++i) {
    Phone p;
    p.ip = "127.0.0." + std::to_string(2 + i);
    char did[20];
    std::snprintf(did, sizeof did, "%016x", 0x5eed0000 + i);
    p.did = did;
    p.c = handle_for(p.ip);
    p.cookie = bench::pair_by_code(http, p.ip);
    if (p.cookie.empty()) fail("phone " + p.ip + " could not pair");
    phones.push_back(std::move(p));
  }

  const long rss_paired = status_kib(pid, "VmRSS:");
  // The listing's bytes, for the bare server to serve.
  Bare bare;
  bare.file = file;
  bare.size = size;
  if (get(phones[0], http + "/api/list?d=" + phones[0].did, "", &bare.listing) <= 0) fail("no listing");
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 256) != 0)
      fail("bare server");
    socklen_t n = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    bare.port = ntohs(a.sin_port);
  }
  std::thread(serve_bare, listener, &bare).detach();
  const std::string bare_url = "http://127.0.0.1:" + std::to_string(bare.port);

  std::printf("list of %d items (listing %zu bytes), file %.0f MiB, %.1f s a phase\n", items, bare.listing.size(), mib, secs);
  if (only != "lists") {
    (void)ranges(bare_url + "/big.mp4", "", clients, size, 1);  // warm the page cache
    // Turn about, best of each: the machine is shared, and a burst of other work would
    // otherwise fall on one side only.
    double r_bare = 0, r_prog = 0;
    for (int round = 0; round < repeat; ++round) {
      r_bare = std::max(r_bare, ranges(bare_url + "/big.mp4", "", clients, size, secs / repeat));
      r_prog = std::max(r_prog, ranges(http + "/d/b0b0b0b0b0b0/big.mp4?nm=1", phones[0].cookie, clients, size,
                                       secs / repeat));
    }
    std::printf("1 MiB ranges, %d clients, best of %d: meridoka %8.1f req/s   bare sendfile %8.1f req/s   ratio %.2f"
                " (aim 0.80)\n",
                clients, repeat, r_prog, r_bare, r_prog / r_bare);
  }

  if (only != "ranges") {
    // CPU per listing on one connection, the bare server first; after a warm-up of both.
    const std::string mine = http + "/api/list?d=" + phones[0].did, theirs = bare_url + "/list?d=" + phones[0].did;
    (void)sequential(phones[0], mine, 0.3);
    (void)sequential(phones[0], theirs, 0.3);
    bare.cpu_ns = 0;
    const long nb = sequential(phones[0], theirs, secs);
    const double bare_ms = double(bare.cpu_ns.load()) / 1e6 / double(nb);
    const double c0 = process_cpu_s(pid);
    const long nm = sequential(phones[0], mine, secs);
    const double prog_ms = (process_cpu_s(pid) - c0) * 1e3 / double(nm);
    std::printf("/api/list CPU per request on one connection: meridoka %.3f ms (%ld requests)   bare %.4f ms (%ld)"
                "   ratio %.1f (aim within 10)\n",
                prog_ms, nm, bare_ms, nb, prog_ms / std::max(bare_ms, 1e-6));
  }

  for (int n : counts) {
    if (only == "ranges") break;
    std::vector<Phone> some(phones.begin(), phones.begin() + n);
    Latency b = polls(some, bare_url, "/list", secs, false);
    Latency l = polls(some, http, "/api/list", secs, true, recall);
    const double aim = n <= 20 ? 10 : 50;
    std::printf("/api/list, %3d phones polling, one uploading (%ld uploads): p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms"
                " (%zu polls; aim p99 < %.0f ms)\n",
                n, l.uploads, l.p50, l.p99, l.max, l.n, aim);
    std::printf("  bare server, same bytes, same polling:                 p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms"
                "   ratio p99 %.2f\n",
                b.p50, b.p99, b.max, l.p99 / std::max(b.p99, 1e-3));
    std::printf("  server memory with %d phones: %ld KiB resident, %ld KiB at peak (aim under 65536 with 250)\n", n,
                status_kib(pid, "VmRSS:"), status_kib(pid, "VmHWM:"));
  }
  for (auto& p : phones) curl_easy_cleanup(p.c);
  if (only != "ranges" && after > 0) {
    // The phones are gone: what the program still holds while nothing asks for a listing.
    const long peak = status_kib(pid, "VmHWM:");
    std::printf("after the phones stopped (their connections closed; %ld KiB resident once they had paired, %ld KiB"
                " at peak):\n",
                rss_paired, peak);
    const auto t0 = Clock::now();
    for (int k = 0; k <= 4; ++k) {
      std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(after * k / 4)));
      std::printf("  %5.1f s later: %ld KiB resident\n", after * k / 4, status_kib(pid, "VmRSS:"));
      std::fflush(stdout);
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

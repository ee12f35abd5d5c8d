// Image sizes and thumbnails over gdk-pixbuf: the file is opened once, its first bytes pick the
// decoder (a loader of that one type), a header announcing too many pixels ends the work before
// any decoding, and the loader scales while it decodes. Thumbnails are written whole into a new
// file that no one else can have opened (O_EXCL, mode 0600) in a folder private to the process.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "base/fd.h"
#include "base/random.h"
#include "platform/services/thumbnails.h"

namespace meridoka::platform {
namespace fs = std::filesystem;
namespace {

std::atomic<bool> g_unavailable{false};
std::mutex g_dir_mu;
fs::path g_dir;

// The first bytes read to tell the format and its size; a JPEG may carry large metadata segments
// before its frame header.
constexpr std::size_t HEAD_BYTES = 256 * 1024;
constexpr std::size_t CHUNK = 64 * 1024;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, GObjectUnref>;
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectUnref>;

// Reads up to n bytes (fewer at the end of the file); nothing on a read error.
std::optional<std::string> read_some(int fd, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

// An open regular file and its first bytes.
struct Opened {
  std::unique_ptr<Fd> fd;
  std::string head;
  ImageType type = ImageType::none;
};

std::optional<Opened> open_image(const fs::path& src) {
  if (src.empty()) return std::nullopt;
  auto fd = std::make_unique<Fd>(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd->fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto head = read_some(fd->fd, HEAD_BYTES);
  if (!head) return std::nullopt;
  Opened o;
  o.type = sniff_image_type(*head);
  if (o.type == ImageType::none) return std::nullopt;
  o.fd = std::move(fd);
  o.head = std::move(*head);
  return o;
}

// The size the file's header announces; for a TIFF whose first IFD lies beyond the first bytes,
// that IFD is read from its place (at most MAX_TIFF_ENTRIES entries of it).
std::optional<std::pair<long long, long long>> header_size(const Opened& o) {
  auto size = announced_size(o.type, o.head);
  if (size || o.type != ImageType::tiff) return size;
  auto off = tiff_ifd_offset(o.head);
  if (!off) return std::nullopt;
  constexpr std::size_t MAX_TIFF_ENTRIES = 4096;
  std::string ifd(2 + 12 * MAX_TIFF_ENTRIES, '\0');
  std::size_t got = 0;
  while (got < ifd.size()) {
    ssize_t r = ::pread(o.fd->fd, ifd.data() + got, ifd.size() - got, off_t(*off) + off_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += std::size_t(r);
  }
  ifd.resize(got);
  return tiff_ifd_size(o.head, ifd);
}

const char* loader_type(ImageType t) {
  switch (t) {
    case ImageType::png: return "png";
    case ImageType::jpeg: return "jpeg";
    case ImageType::gif: return "gif";
    case ImageType::webp: return "webp";
    case ImageType::bmp: return "bmp";
    case ImageType::ico: return "ico";
    case ImageType::tiff: return "tiff";
    case ImageType::none: break;
  }
  return nullptr;
}

// Whether a file was read to its proper end. gdk-pixbuf shows a PNG or JPEG cut short as far as
// it goes; a cut file is refused instead. A PNG ends with its IEND chunk; a JPEG's end-of-image
// marker follows its first scan (inside the scan a 0xFF byte is always stuffed, so the marker
// cannot appear by chance there; a preview image in the metadata comes before the scan).
class EndCheck {
 public:
  EndCheck(ImageType type, std::string_view head) : type_(type) {
    if (type_ != ImageType::jpeg) return;
    std::size_t i = 2;
    while (i + 4 <= head.size() && std::uint8_t(head[i]) == 0xFF) {
      std::uint8_t m = std::uint8_t(head[i + 1]);
      if (m == 0xFF) {
        ++i;
        continue;
      }
      if (m == 0xDA) {
        scan_at_ = i;
        return;
      }
      if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
        i += 2;
        continue;
      }
      i += 2 + ((std::size_t(std::uint8_t(head[i + 2])) << 8) | std::uint8_t(head[i + 3]));
    }
  }
  void feed(std::string_view bytes) {
    if (type_ == ImageType::png) {
      tail_ += bytes;
      if (tail_.size() > 8192) tail_.erase(0, tail_.size() - 4096);
    } else if (type_ == ImageType::jpeg && scan_at_ != std::string::npos && !ended_) {
      for (char c : bytes) {
        auto b = std::uint8_t(c);
        if (pos_ > scan_at_ + 1 && prev_ff_ && b == 0xD9) ended_ = true;
        prev_ff_ = b == 0xFF;
        ++pos_;
      }
    }
  }
  [[nodiscard]] bool complete() const {
    if (type_ == ImageType::png) {
      std::string_view t = tail_;
      return t.substr(t.size() > 4096 ? t.size() - 4096 : 0).find("IEND") != std::string_view::npos;
    }
    if (type_ == ImageType::jpeg) return scan_at_ == std::string::npos || ended_;
    return true;
  }

 private:
  ImageType type_;
  std::string tail_;
  std::size_t scan_at_ = std::string::npos;
  std::size_t pos_ = 0;
  bool prev_ff_ = false;
  bool ended_ = false;
};

bool too_large(long long w, long long h) { return w <= 0 || h <= 0 || w > MAX_IMAGE_PIXELS / h; }

// What the loader tells while it reads the header.
struct Load {
  double box_w = 0, box_h = 0;
  bool sized = false;
  bool refused = false;
  long long w = 0, h = 0;
  int tw = 0, th = 0;
};

void on_size_prepared(GdkPixbufLoader* loader, gint w, gint h, gpointer data) {
  auto* st = static_cast<Load*>(data);
  st->sized = true;
  st->w = w;
  st->h = h;
  if (too_large(w, h)) {
    // Nothing more is decoded; the smallest size keeps what the loader still allocates small.
    st->refused = true;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
    return;
  }
  auto [tw, th] = fit_size(w, h, st->box_w, st->box_h);
  st->tw = tw;
  st->th = th;
  gdk_pixbuf_loader_set_size(loader, tw, th);
}

// Feeds the file to a loader of its type until the end or a refusal.
// The loader, closed; nothing when it failed.
LoaderPtr run_loader(Opened& o, Load& st) {
  const char* type = loader_type(o.type);
  if (!type) return nullptr;
  GError* err = nullptr;
  LoaderPtr loader(gdk_pixbuf_loader_new_with_type(type, &err));
  if (err) g_error_free(err);
  if (!loader) return nullptr;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &st);
  bool ok = true;
  EndCheck end(o.type, o.head);
  auto feed = [&](const std::string& bytes) {
    end.feed(bytes);
    for (std::size_t at = 0; ok && at < bytes.size() && !st.refused; at += CHUNK) {
      std::size_t n = std::min(CHUNK, bytes.size() - at);
      GError* e = nullptr;
      if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + at), n, &e)) ok = false;
      if (e) g_error_free(e);
    }
  };
  feed(o.head);
  while (ok && !st.refused) {
    auto more = read_some(o.fd->fd, CHUNK * 4);
    if (!more) {
      ok = false;
      break;
    }
    if (more->empty()) break;
    feed(*more);
  }
  GError* e = nullptr;
  bool closed = gdk_pixbuf_loader_close(loader.get(), &e);
  if (e) g_error_free(e);
  if (!ok || !closed || st.refused || !st.sized || !end.complete()) return nullptr;
  return loader;
}

// A folder made by this process that is still ours: a real folder, not a link, owned by us.
bool still_ours(const fs::path& dir) {
  struct stat st {};
  return !dir.empty() && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

bool thumbnails_available() { return !g_unavailable.load(); }
void set_thumbnails_unavailable_for_test(bool off) { g_unavailable.store(off); }

std::optional<std::pair<int, int>> image_size(const fs::path& src) {
  try {
    if (!thumbnails_available()) return std::nullopt;
    auto o = open_image(src);
    if (!o) return std::nullopt;
    auto size = header_size(*o);
    if (!size) return std::nullopt;
    auto [w, h] = *size;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return std::nullopt;
    return std::pair<int, int>(static_cast<int>(w), static_cast<int>(h));
  } catch (...) {
    return std::nullopt;
  }
}

fs::path thumbnail_dir() {
  try {
    std::lock_guard<std::mutex> g(g_dir_mu);
    if (still_ours(g_dir)) return g_dir;
    const char* env = std::getenv("TMPDIR");
    fs::path base = env && *env ? fs::path(env) : fs::path("/tmp");
    std::string tmpl = (base / "meridoka-thumbs-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return {};  // mode 0700
    g_dir = tmpl;
    return g_dir;
  } catch (...) {
    return {};
  }
}

bool remove_thumbnail(const fs::path& file) {
  if (file.empty()) return true;
  return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

void remove_thumbnail_dir() {
  try {
    std::lock_guard<std::mutex> g(g_dir_mu);
    if (!still_ours(g_dir)) return;
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    g_dir.clear();
  } catch (...) {
    // The folder is a private temporary one: what cannot be removed now is left to the system.
  }
}

std::optional<fs::path> thumbnail(const fs::path& src, double width, double height, const fs::path& out_dir) {
  try {
    if (!thumbnails_available()) return std::nullopt;
    auto o = open_image(src);
    if (!o) return std::nullopt;
    // Refused on the header's word, before a decoder is even made; a header that says no size
    // is refused the same way.
    auto size = header_size(*o);
    if (!size || too_large(size->first, size->second)) return std::nullopt;
    Load st;
    st.box_w = width;
    st.box_h = height;
    LoaderPtr loader = run_loader(*o, st);
    if (!loader) return std::nullopt;
    GdkPixbuf* got = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!got) return std::nullopt;
    PixbufPtr scaled;
    if (gdk_pixbuf_get_width(got) != st.tw || gdk_pixbuf_get_height(got) != st.th) {
      scaled.reset(gdk_pixbuf_scale_simple(got, st.tw, st.th, GDK_INTERP_BILINEAR));
      if (!scaled) return std::nullopt;
      got = scaled.get();
    }
    gchar* buf = nullptr;
    gsize len = 0;
    GError* err = nullptr;
    bool saved = gdk_pixbuf_save_to_buffer(got, &buf, &len, "png", &err, nullptr);
    if (err) g_error_free(err);
    std::unique_ptr<gchar, decltype(&g_free)> png(buf, &g_free);
    if (!saved || !buf || len == 0) return std::nullopt;

    fs::path dir = out_dir.empty() ? thumbnail_dir() : out_dir;
    if (dir.empty()) return std::nullopt;
    for (int attempt = 0; attempt < 8; ++attempt) {
      fs::path target = dir / ("qw_thumb_" + base::random_hex(5) + ".png");
      Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (out.fd < 0) {
        if (errno == EEXIST) continue;
        return std::nullopt;
      }
      int err = 0;
      if (!base::write_all(out.fd, png.get(), len, err)) {
        ::unlink(target.c_str());
        return std::nullopt;
      }
      return target;
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace meridoka::platform

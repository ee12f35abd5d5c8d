// What a drop carries, read without any windowing system: data objects that hand out one
// format at a time (a block of bytes or a stream), and the readers of the three file formats a
// drop source may offer: the file list (DROPFILES with UTF-16 names), a single wide file name,
// and virtual files (a group descriptor of FILEDESCRIPTORW records plus one contents item per
// record, staged into a private folder). The X11 target offers its dropped paths as a file
// list through the same object, so every drop goes through the same readers; tests drive them
// with fake objects and scripted streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meridoka::platform::drop {

inline constexpr std::uint32_t CF_HDROP = 15;
inline constexpr std::uint32_t DVASPECT_CONTENT = 1;
inline constexpr std::uint32_t TYMED_HGLOBAL = 1;
inline constexpr std::uint32_t TYMED_ISTREAM = 4;
inline constexpr std::uint32_t DROPEFFECT_COPY = 1;
inline constexpr std::int32_t S_OK = 0;
inline constexpr std::int32_t S_FALSE = 1;
inline constexpr std::int32_t E_FAIL = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t DV_E_FORMATETC = static_cast<std::int32_t>(0x80040064u);

// One descriptor record and the most records one drop may stage.
inline constexpr std::size_t FD_ITEM = 592;
inline constexpr std::size_t FD_NAME = 72;
inline constexpr std::size_t FD_ATTRS = 36;
inline constexpr std::uint32_t FD_MAX_ITEMS = 64;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
// Stream copies: reads of 64 KiB, at most 2048 MiB per file.
inline constexpr std::size_t READ_CHUNK = 65536;
inline constexpr std::uint64_t STREAM_CAP = 2048ull * 1024 * 1024;

// A stream of a virtual file's contents. read() fills at most n bytes of buf and reports how
// many in *got; its result is S_OK, S_FALSE (the end) or a failure (negative).
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::int32_t read(void* buf, std::uint32_t n, std::uint32_t* got) = 0;
};

// What one request gives back: a block of bytes (TYMED_HGLOBAL) or a stream (TYMED_ISTREAM).
struct Medium {
  std::uint32_t tymed = 0;
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<Stream> stream;
};

// The source's side of a drop: answers one format, item index and medium kind at a time.
class DataObject {
 public:
  virtual ~DataObject() = default;
  // S_OK with *out filled, or a failure code (commonly DV_E_FORMATETC).
  virtual std::int32_t get_data(std::uint32_t cf, std::int32_t lindex, std::uint32_t tymed, Medium* out) = 0;
};

// A data object that offers one file list (CF_HDROP): how the X11 target hands its paths on.
class FileListData final : public DataObject {
 public:
  explicit FileListData(const std::vector<std::string>& paths);
  std::int32_t get_data(std::uint32_t cf, std::int32_t lindex, std::uint32_t tymed, Medium* out) override;

 private:
  std::vector<std::uint8_t> block_;
};

// The module's log function: lines start with "ole ". Discards lines until one is set; an
// error inside it never reaches the caller.
using LogFn = std::function<void(const std::string&)>;
void set_logger(LogFn fn);
void log(const std::string& line) noexcept;

// An HRESULT as "0x" and lower-case hex digits of its unsigned 32-bit value, no leading zeros.
std::string hresult_hex(std::int32_t hr);

// The ids of "FileGroupDescriptorW", "FileContents" and "FileNameW", registered on first use.
struct FormatIds {
  std::optional<std::uint32_t> fd, fc, fnw;
};
FormatIds fmts();
// The id of a named format: the same name always gets the same id; empty names get none.
std::optional<std::uint32_t> reg_fmt(std::string_view name);

// A DROPFILES block (20-byte header, then NUL-terminated names, an empty name at the end)
// holding the paths as UTF-16 (base::to_u16).
std::vector<std::uint8_t> make_hdrop(const std::vector<std::string>& paths);
// The names of a DROPFILES block, in order; empty names are skipped; reading stops at the
// block's end. Narrow (non-wide) blocks are read as UTF-8.
std::vector<std::string> names_from_hdrop(const std::vector<std::uint8_t>& block);

// One medium, or nothing after the line "ole GetData cf=… lindex=… tymed=… failed hr=…".
std::optional<Medium> get_data(DataObject* data, std::uint32_t cf, std::int32_t lindex, std::uint32_t tymed);

// The paths of a file-list drop (CF_HDROP); empty after "ole GetData failed hr=… tymed=…".
std::vector<std::string> paths_from_dataobj(DataObject* data);
// The one path of a "FileNameW" item when it names an existing regular file; else empty.
std::vector<std::string> single_name_from_dataobj(DataObject* data);

// Where a drop's virtual files are staged when no folder was registered.
std::filesystem::path fallback_stage_dir();
// Makes the stage folder private: created 0700 with its parents, or, when it exists, a real
// folder (not a link) of this user, set to 0700. False (with the reason) when it cannot be.
bool ensure_private_dir(const std::filesystem::path& dir, std::string* why);
// The staged name of a descriptor record's name: the part after its last "\", "/" or ":";
// nothing for an empty, "." or ".." name.
std::optional<std::string> stage_name(std::string_view name);
// Creates a new file in dir for name (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), choosing
// "name (2).ext", "name (3).ext", ... while the name is taken. -1 when none can be made.
int create_staged(const std::filesystem::path& dir, const std::string& name, std::filesystem::path* made);

// Copies a stream into fd in reads of READ_CHUNK until S_FALSE, an empty read, a failure or
// the cap. Tells whether the copy was whole (ended by the stream, under the cap).
struct CopyResult {
  std::uint64_t bytes = 0;
  bool whole = false;
  std::string why;  // why it is not whole
};
CopyResult read_istream(Stream& stream, int fd, std::uint64_t limit = STREAM_CAP);

// The virtual files of a drop, each staged into stage_dir (or the fallback folder) and given
// back as its staged path, in record order. A copy that fails or is cut is removed, logged
// ("ole virtual file err: …") and not given back.
std::vector<std::string> virtual_files_from_dataobj(DataObject* data, const std::filesystem::path& stage_dir);

}  // namespace meridoka::platform::drop

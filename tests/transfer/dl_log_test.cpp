// The download log: one whole line per call, even from many threads; no line forged by a
// name; nothing written and nothing raised when the data folder is missing.
#include "backend/transfer/dl_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "backend/store/folders.h"
#include "base/app_log.h"
#include "base/text.h"
#include "tests/transfer/file_server.h"

namespace meridoka::transfer {
namespace {

using testing::TransferEnv;

TEST(DlLog, LinesStayWholeAndSingle) {
  const std::size_t mark = TransferEnv::get().log_size();
  _dl(dl_format("f %s %s 危险类型 → 说明页（浏览器）", {"0123456789ab", "evil\r\n[12:00:00] [dl] forged.apk"}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) _dl("stream t" + std::to_string(t) + " line " + std::to_string(i) + " 旅行.jpg");
    });
  }
  for (auto& th : threads) th.join();
  base::flush_log();  // the lines of downloads are written after their calls return
  const std::vector<std::string> lines = base::split(TransferEnv::get().log_since(mark), "\r\n");  // app.log breaks lines with CR LF
  ASSERT_EQ(lines.size(), 1u + 8 * 200 + 1);  // the text ends with a line feed
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d\d:\d\d:\d\d\] \[dl\] f 0123456789ab evil\\r\\n\[12:00:00\] \[dl\] forged\.apk 危险类型 → 说明页（浏览器）)")))
      << lines[0];
  const std::regex whole(R"(\[\d\d:\d\d:\d\d\] \[dl\] stream t\d line \d+ 旅行\.jpg)");
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
}

// Download lines handed in from many threads, between other lines that wait for the file: each
// other line is in the file when its call returns, after every download line handed in before it.
TEST(DlLog, AnyOtherLineFindsEveryEarlierDownloadLineWritten) {
  const std::size_t mark = TransferEnv::get().log_size();
  std::vector<std::thread> threads;
  std::atomic<int> missing{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, mark, &missing] {
      for (int i = 0; i < 100; ++i) {
        const std::string mine = "stream t" + std::to_string(t) + " line " + std::to_string(i) + " ";
        _dl(mine);
        if (i % 10 == 9) {
          base::log_line("checkpoint t" + std::to_string(t) + " " + std::to_string(i));
          if (TransferEnv::get().log_since(mark).find("[dl] " + mine + "\r\n") == std::string::npos) ++missing;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(missing.load(), 0);
  const std::vector<std::string> lines = base::split(TransferEnv::get().log_since(mark), "\r\n");
  ASSERT_EQ(lines.size(), 8u * 100 + 8 * 10 + 1);
  const std::regex whole(R"(\[\d\d:\d\d:\d\d\] (\[dl\] stream t\d line \d+ |checkpoint t\d \d+))");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
}

TEST(DlLog, MissingDataFolderLosesTheLineQuietly) {
  (void)TransferEnv::get();
  const auto gone = store::folders().DATA / "no-such-folder";
  base::set_log_dir(gone);
  EXPECT_NO_THROW(_dl("lost"));
  base::set_log_dir(store::folders().DATA);
  EXPECT_FALSE(std::filesystem::exists(gone));
}

}  // namespace
}  // namespace meridoka::transfer

// Received file names checked beneath the open received folder: the same refusals as a full
// check of canonical paths, and the sizes that listings show.
#include "backend/store/recv_root.h"

#include <gtest/gtest.h>

#include <optional>

#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "tests/store/store_fixture.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class RecvRoot : public testing::StoreTest {};

TEST_F(RecvRoot, NamesBeneathTheFolderAreRefusedAsAFullCheckRefusesThem) {
  write_file(tmp / "secret.txt", "secret");
  write_file(store::folders().RECV / "ok" / "a.txt", "a");
  write_file(store::folders().RECV / "b.txt", "bb");
  fs::create_directory_symlink(tmp.path(), store::folders().RECV / "out");
  fs::create_symlink(tmp / "secret.txt", store::folders().RECV / "leak.txt");
  fs::create_symlink(fs::relative(tmp / "secret.txt", store::folders().RECV), store::folders().RECV / "leak-rel.txt");
  fs::create_symlink(tmp / "nothing", store::folders().RECV / "dangling-out");
  fs::create_symlink("nothing", store::folders().RECV / "dangling-in");
  fs::create_symlink(store::folders().RECV / "ok" / "a.txt", store::folders().RECV / "abs-in.txt");
  fs::create_symlink("ok/a.txt", store::folders().RECV / "rel-in.txt");
  fs::create_directory_symlink("ok", store::folders().RECV / "sub");
  fs::create_directory_symlink(".", store::folders().RECV / "self");
  fs::create_symlink("loop", store::folders().RECV / "loop");
  struct Case {
    const char* stored;
    bool safe;                          // recv_path gives a path
    std::optional<std::uint64_t> size;  // what a listing shows; nothing: left out
  } cases[] = {
      {"b.txt", true, 2},
      {"ok/a.txt", true, 1},
      {"ok/./a.txt", true, 1},
      {"missing.txt", true, std::nullopt},      // an upload's new name
      {"ok/missing/x", true, std::nullopt},
      {"ok", true, std::nullopt},               // a folder is no file to list
      {"../secret.txt", false, std::nullopt},
      {"ok/../b.txt", false, std::nullopt},
      {"ok\\..\\..\\secret.txt", false, std::nullopt},
      {"/etc/passwd", false, std::nullopt},
      {"C:/x.txt", false, std::nullopt},
      {"", false, std::nullopt},
      {"out/secret.txt", false, std::nullopt},  // a folder link leading out
      {"leak.txt", false, std::nullopt},        // a file link leading out
      {"leak-rel.txt", false, std::nullopt},
      {"dangling-out", true, std::nullopt},     // names no file: nothing is listed or read
      {"dangling-in", true, std::nullopt},
      {"abs-in.txt", true, 1},                  // an absolute link that stays inside
      {"rel-in.txt", true, 1},
      {"sub/a.txt", true, 1},
      {"self", false, std::nullopt},            // the received folder itself
      {".", false, std::nullopt},
      {"self/b.txt", true, 2},
  };
  // The second round with the folder kept open; the last two as on a kernel without openat2.
  for (int round = 0; round < 4; ++round) {
    store::_recv_without_openat2(round >= 2);
    for (const auto& c : cases) {
      EXPECT_EQ(store::_recv_path_full_check(c.stored).has_value(), c.safe) << c.stored;
      EXPECT_EQ(store::recv_path(c.stored).has_value(), c.safe) << c.stored;
      EXPECT_EQ(store::recv_file_size(c.stored), c.size) << c.stored;
      Json rec = upload("x", "a.txt", T0, c.stored);
      store::add_item(rec);
      Json listed = store::list_items();
      EXPECT_EQ(listed.size(), c.size ? 1u : 0u) << c.stored;
      if (c.size && listed.size() == 1) {
        EXPECT_EQ(listed[0]["size"], *c.size) << c.stored;
      }
      store::save_state(Json{{"files", Json::array()}});  // a removal would delete the file
    }
  }
  store::_recv_without_openat2(false);
}

TEST_F(RecvRoot, AReceivedFolderMadeAnewIsOpenedAgain) {
  write_file(store::folders().RECV / "a.txt", "a");
  ASSERT_EQ(store::recv_file_size("a.txt"), 1u);
  fs::remove_all(store::folders().RECV);
  EXPECT_EQ(store::recv_file_size("a.txt"), std::nullopt);
  write_file(store::folders().RECV / "a.txt", "abc");
  EXPECT_EQ(store::recv_file_size("a.txt"), 3u);
}

}  // namespace
}  // namespace meridoka

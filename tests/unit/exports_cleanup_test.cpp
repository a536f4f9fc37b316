// The start-up sweep of stale temporary export files, on real files whose
// modification times the tests set.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/webview/fake/fake.h"
#include "src/exports/exports.h"
#include "src/exports/transfer.h"
#include "tests/unit/support/exports_support.h"

namespace lumvane {
namespace {

namespace fs = std::filesystem;
using webview::fake::FakeApp;

// A fixed instant with a half-second fraction, so the cases can show how fractions of a second
// affect age.
constexpr timespec kNow{1'750'000'000, 500'000'000};
// The cases put the boundary here: only a file more than one whole day old counts as stale.
constexpr int64_t kDay = 86'400;

// This file's temporary folders.
struct TempDir : test::TempDir {
  TempDir() : test::TempDir("lumvane-cleanup-") {}
};

// `seconds` and `nanos` before kNow (negative: after it).
timespec before_now(int64_t seconds, int64_t nanos = 0) {
  // The arithmetic is done in nanoseconds, then split back into seconds and nanoseconds.
  // before_now(kDay, 900'000'000) gives tv_sec one below kNow.tv_sec - 86400 and tv_nsec
  // 600'000'000. A negative seconds value moves the time forward.
  int64_t total = (kNow.tv_sec - seconds) * 1'000'000'000 + kNow.tv_nsec - nanos;
  return {total / 1'000'000'000, total % 1'000'000'000};
}

// Sets the modification time of the entry itself (a link is not followed).
void set_mtime(const fs::path& path, timespec when) {
  // utimensat takes the access time first and the modification time second; both are set to when.
  timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
      << path << ": " << std::strerror(errno);
}

class ExportCleanup : public ::testing::Test {
 protected:
  ExportCleanup() {
    // The fake app's cache points at this test's folder, and the exports folder is created so each
    // test starts with it present and empty.
    app.cache_dir = cache.path();
    fs::create_directories(exports_dir());
  }
  fs::path exports_dir() const { return cache.path() / "exports"; }

  fs::path file(const std::string& name, timespec mtime) {
    fs::path path = exports_dir() / name;
    // The temporary stream closes at the end of this statement, before set_mtime, so the write
    // cannot change the time afterwards.
    std::ofstream(path) << "partial";
    set_mtime(path, mtime);
    return path;
  }

  TempDir cache;
  FakeApp app;
};

TEST_F(ExportCleanup, RemovesOnlyStaleTemporaryExportFiles) {
  struct Case {
    const char* name;
    timespec mtime;
    bool removed;
  };
  // Only names made of ASCII digits followed by exactly ".part", and more than a day old, are
  // removed. 124.part is 86,400.9 seconds old and stays, because age counts whole seconds.
  const Case cases[] = {
      {"123.part", before_now(kDay + 1), true},
      {"124.part", before_now(kDay, 900'000'000), false},  // 86,400.9 s: the fraction is dropped
      {"125.part", before_now(kDay), false},
      {"126.part", before_now(30 * kDay), true},
      {"127.part", before_now(-60), false},  // in the future
      {"0.part", before_now(kDay + 1), true},
      {"123.PART", before_now(30 * kDay), false},
      {"123.part.tmp", before_now(30 * kDay), false},
      {"12a.part", before_now(30 * kDay), false},
      {"report.part", before_now(30 * kDay), false},
      {".part", before_now(30 * kDay), false},
      {"..part", before_now(30 * kDay), false},
      {"123.", before_now(30 * kDay), false},
      {"123", before_now(30 * kDay), false},
      {"\xD9\xA3.part", before_now(30 * kDay), false},  // ARABIC-INDIC DIGIT THREE
      {"settings.json", before_now(30 * kDay), false},
  };
  // All files are created before the sweep, so each verdict is checked against the same directory
  // listing.
  for (const auto& c : cases) file(c.name, c.mtime);
  cleanup_at(app, kNow);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(exports_dir() / c.name), !c.removed) << c.name;
}

TEST_F(ExportCleanup, AFolderNamedLikeAStaleFileStays) {
  fs::path folder = exports_dir() / "456.part";
  fs::create_directory(folder);
  std::ofstream(folder / "inside") << "x";
  // The folder is old enough to be stale, so only its being a folder keeps it.
  set_mtime(folder, before_now(30 * kDay));
  cleanup_at(app, kNow);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::exists(folder / "inside"));
}

// Each link's own modification time decides, not its target's. Removing a link never touches its
// target, and a dangling link is judged like any other.
TEST_F(ExportCleanup, ALinkIsJudgedAndRemovedByItself) {
  TempDir elsewhere;
  fs::path fresh_target = elsewhere.path() / "fresh";
  std::ofstream(fresh_target) << "keep me";
  fs::path stale_link = exports_dir() / "789.part";
  fs::create_symlink(fresh_target, stale_link);
  set_mtime(stale_link, before_now(2 * kDay));

  fs::path stale_target = elsewhere.path() / "stale";
  std::ofstream(stale_target) << "keep me too";
  set_mtime(stale_target, before_now(30 * kDay));
  fs::path fresh_link = exports_dir() / "790.part";
  fs::create_symlink(stale_target, fresh_link);
  set_mtime(fresh_link, before_now(60));

  fs::path dangling = exports_dir() / "791.part";
  fs::create_symlink(elsewhere.path() / "missing", dangling);
  set_mtime(dangling, before_now(2 * kDay));

  cleanup_at(app, kNow);
  // The link is removed because its own time is two days old; its fresh target remains.
  EXPECT_FALSE(fs::is_symlink(stale_link));
  EXPECT_TRUE(fs::exists(fresh_target));
  // A link set one minute old stays even though its target is thirty days old.
  EXPECT_TRUE(fs::is_symlink(fresh_link));
  EXPECT_TRUE(fs::exists(stale_target));
  // A stale link whose target is missing is still removed.
  EXPECT_FALSE(fs::is_symlink(dangling));
}

TEST_F(ExportCleanup, NeverCreatesTheFolder) {
  fs::remove_all(exports_dir());
  // Neither the timed sweep nor the clock-based one recreates the removed exports folder.
  cleanup_at(app, kNow);
  cleanup(app);
  EXPECT_FALSE(fs::exists(exports_dir()));
  app.cache_dir.reset();
  cleanup(app);  // no cache folder: nothing to do, nothing reported
}

TEST_F(ExportCleanup, TheStartUpSweepUsesTheSystemClock) {
  timespec now{};
  // cleanup reads the real-time clock, so the files are dated from it: three days old against one
  // minute old.
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
  fs::path stale = exports_dir() / "1.part";
  fs::path fresh = exports_dir() / "2.part";
  std::ofstream(stale) << "x";
  std::ofstream(fresh) << "x";
  set_mtime(stale, {now.tv_sec - 3 * kDay, 0});
  set_mtime(fresh, {now.tv_sec - 60, 0});
  cleanup(app);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(ExportCleanup, ATransferOfThisRunIsNotSpared) {
  // Only the age decides; a stale file is stale whoever holds it. (No page
  // can begin a transfer before the sweep, so this never meets a live one.)
  webview::fake::FakeApp with_page;
  with_page.cache_dir = cache.path();
  auto window = with_page.add_window("main", test::kAppPage);
  Exports exports;
  // export_begin creates the .part file under the returned id in the same exports folder the sweep
  // scans.
  auto id = export_begin(*window->webview_, exports, "a.txt");
  ASSERT_TRUE(id.ok());
  fs::path temp = exports_dir() / (*id + ".part");
  // Setting the open transfer's file two days back makes it stale, and the sweep then removes it
  // like any other.
  set_mtime(temp, before_now(2 * kDay));
  cleanup_at(app, kNow);
  EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
}  // namespace lumvane

// Export transfers: begin, chunk, cancel, reset, the caller test and the
// broken mark, against real files in a temporary folder.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "src/exports/exports.h"
#include "src/exports/transfer.h"
#include "tests/unit/support/exports_support.h"

namespace lumvane {
namespace {

namespace fs = std::filesystem;
using test::kAppPage;
using test::read_file;
using webview::fake::FakeApp;
using webview::fake::FakeWebView;

// This file's temporary folders.
struct TempDir : test::TempDir {
  // Each folder is made by test::TempDir under this prefix; TinyDisk below uses one as its mount
  // point.
  TempDir() : test::TempDir("lumvane-exports-") {}
};

// Chunks of one repeated byte, so the file's contents show which chunk each byte came from and in
// what order.
std::vector<uint8_t> bytes_of(size_t count, uint8_t value) {
  return std::vector<uint8_t>(count, value);
}

// Each test's transfers are named after a clock it controls.
base::Result<timespec> fixed_clock() { return timespec{1'700'000'000, 123'456'789}; }
// fixed_clock's 1'700'000'000 seconds followed by its nine-digit nanoseconds 123'456'789, the form
// TransferId checks below.
constexpr const char* kFixedId = "1700000000123456789";
// Negative seconds put this instant half a second before the epoch, even though its nanoseconds
// are positive; export_begin must refuse it.
base::Result<timespec> clock_before_epoch() { return timespec{-1, 500'000'000}; }
base::Result<timespec> unreadable_clock() { return base::err("no clock"); }

// Each test gets a fresh cache folder, a fake app whose "main" window shows the application page,
// and its own Exports. A transfer's temporary file lives at <cache>/exports/<id>.part.
class ExportTransfer : public ::testing::Test {
 protected:
  // cache_dir is set before any begin, since export_begin reports a missing cache folder first. A
  // window on kAppPage passes the caller test.
  ExportTransfer() {
    app.cache_dir = cache.path();
    window = app.add_window("main", kAppPage);
  }

  FakeWebView& view() { return *window->webview_; }
  fs::path exports_dir() const { return cache.path() / "exports"; }
  fs::path temp_file(const std::string& id) const { return exports_dir() / (id + ".part"); }

  // A failed begin records a test failure but returns an empty id instead of aborting; later calls
  // with that id are then refused as expired.
  std::string begin(const std::string& name = "report.pdf") {
    auto id = export_begin(view(), exports, name);
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
    return id.ok() ? *id : std::string();
  }

  TempDir cache;
  FakeApp app;
  std::shared_ptr<webview::fake::FakeWindow> window;
  // Declared after cache, so it is destroyed before cache: whatever Exports removes on destruction
  // is removed while the folder still exists.
  Exports exports;
};

// The id is seconds × 1'000'000'000 + nanoseconds in decimal, e.g. {1, 5} gives 1000000005. The
// INT64_MAX case exceeds what 64 bits hold, so the id cannot come from one 64-bit product.
TEST(TransferId, IsTheDecimalNanosecondsSinceTheEpoch) {
  struct Case {
    timespec at;
    const char* id;
  };
  const Case cases[] = {
      {{0, 0}, "0"},
      {{0, 7}, "7"},
      {{0, 999'999'999}, "999999999"},
      {{1, 0}, "1000000000"},
      {{1, 5}, "1000000005"},
      {{1'700'000'000, 123'456'789}, "1700000000123456789"},
      // Past 64 bits: still exact.
      {{INT64_MAX, 999'999'999}, "9223372036854775807999999999"},
  };
  for (const auto& c : cases) {
    auto id = transfer_id(c.at);
    ASSERT_TRUE(id.ok()) << c.id;
    EXPECT_EQ(*id, c.id);
  }
  // Any negative second count is refused, however close the nanoseconds bring it to zero.
  EXPECT_FALSE(transfer_id({-1, 0}).ok());
  EXPECT_FALSE(transfer_id({-1, 999'999'999}).ok());
}

// The exports folder does not exist yet, so begin must create it. The new file is a regular, empty
// file named by the injected clock.
TEST_F(ExportTransfer, BeginCreatesThePrivateTemporaryFileNamedByTheClock) {
  exports.slot().clock = &fixed_clock;
  EXPECT_FALSE(fs::exists(exports_dir()));
  EXPECT_EQ(begin(), kFixedId);
  struct stat info {};
  ASSERT_EQ(::stat(temp_file(kFixedId).c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly owner
  // read and write.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(ExportTransfer, BeginRefusesAClockBeforeTheEpochOrUnreadable) {
  // Both failures give the same sentence, so the page cannot tell them apart.
  for (TransferClock clock : {&clock_before_epoch, &unreadable_clock}) {
    exports.slot().clock = clock;
    auto id = export_begin(view(), exports, "report.pdf");
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error(), "The device clock is unavailable.");
  }
}

// The limit counts bytes, not characters: 80 three-byte characters make 240 bytes and pass, while
// one more "a" makes 241 and fails.
TEST_F(ExportTransfer, FileNames) {
  const std::string three_bytes = "\xE2\x82\xAC";  // U+20AC
  std::string eighty_three_byte_chars;
  for (int i = 0; i < 80; ++i) eighty_three_byte_chars += three_bytes;
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {std::string(240, 'a'), true},
      {std::string(241, 'a'), false},
      {eighty_three_byte_chars, true},
      {eighty_three_byte_chars + "a", false},
      {"", false},
      {".", false},
      {"..", false},
      {"...", false},
      {"report.", false},
      {"report ", false},
      {".hidden", true},
      {" leading", true},
      {"a.b.c", true},
      {"caf\xC3\xA9.txt", true},
      {"a\xC2\x85"
       "b",
       false},  // U+0085
      {"a\xC2\xA0"
       "b",
       true},  // U+00A0
      {"a\xC2\x9F"
       "b",
       false},  // U+009F
      {"a\x7F"
       "b",
       false},
      {"a\x1F"
       "b",
       false},
      {"a\tb", false},
      {"a|b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a:b", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {std::string("a\0b", 3), false},
      {"\xC3", false},          // truncated sequence
      {"\xC0\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},  // a surrogate
      // Bidirectional controls would show "report\u202Etxt.exe" as
      // "reportexe.txt".
      {"report\xE2\x80\xAEtxt.exe", false},  // U+202E
      {"a\xE2\x81\xA6"
       "b",
       false},  // U+2066
      {"a\xE2\x80\x8F"
       "b",
       false},  // U+200F
      {"a\xE2\x80\x8B"
       "b",
       true},  // U+200B, a zero-width space: invisible, but it reorders nothing
  };
  for (const auto& c : cases) {
    auto id = export_begin(view(), exports, c.name);
    if (c.valid) {
      ASSERT_TRUE(id.ok()) << c.name;
      // Each valid name's transfer is cancelled, because only one transfer may be open and the
      // next case must be able to begin.
      EXPECT_TRUE(export_cancel(view(), exports, *id).ok());
    } else {
      ASSERT_FALSE(id.ok()) << c.name;
      EXPECT_EQ(id.error(), "Choose a valid file name.") << c.name;
    }
  }
}

// The storage check precedes the name check: "" and ".." also get the storage sentence rather than
// the name sentence.
TEST_F(ExportTransfer, NoCacheFolderIsReportedBeforeTheName) {
  app.cache_dir.reset();
  for (const char* name : {"", "..", "report.pdf"}) {
    auto id = export_begin(view(), exports, name);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error(), "Device storage is unavailable.");
  }
}

TEST_F(ExportTransfer, AnExportsFolderThatCannotBeMadeIsReported) {
  // A regular file sits where the exports folder must go, so creating that folder fails.
  std::ofstream(exports_dir()) << "a file where the folder goes";
  auto id = export_begin(view(), exports, "report.pdf");
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), "The temporary export folder is unavailable.");
}

// The fixed clock makes begin choose the name of a file that already exists. Begin fails instead
// of opening it, and leaves its contents as they were.
TEST_F(ExportTransfer, AnExistingTemporaryFileIsNeverReused) {
  exports.slot().clock = &fixed_clock;
  fs::create_directories(exports_dir());
  std::ofstream(temp_file(kFixedId)) << "someone else's";
  auto id = export_begin(view(), exports, "report.pdf");
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), "The export could not be prepared.");
  EXPECT_EQ(read_file(temp_file(kFixedId)), "someone else's");
  // The slot stayed empty: a transfer under another name can begin.
  exports.slot().clock = &system_clock_now;
  begin();
}

TEST_F(ExportTransfer, OneTransferAtATime) {
  std::string first = begin();
  // The second begin is refused while this transfer holds the slot; cancelling it frees the slot
  // for the final begin.
  ASSERT_TRUE(export_chunk(view(), exports, first, 0, bytes_of(3, 'a')).ok());
  auto second = export_begin(view(), exports, "other.pdf");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Finish or cancel the current file first.");
  // The first continues untouched.
  EXPECT_TRUE(export_chunk(view(), exports, first, 3, bytes_of(2, 'b')).ok());
  EXPECT_EQ(read_file(temp_file(first)), "aaabb");
  ASSERT_TRUE(export_cancel(view(), exports, first).ok());
  begin();
}

// A chunk's offset must equal the bytes received so far. A chunk of exactly 65,536 bytes is
// accepted, and an empty chunk at the current offset succeeds and changes nothing.
TEST_F(ExportTransfer, ChunksAreWrittenInOrder) {
  std::string id = begin();
  auto full = bytes_of(65'536, 'x');
  ASSERT_TRUE(export_chunk(view(), exports, id, 0, full).ok());
  ASSERT_TRUE(export_chunk(view(), exports, id, 65'536, {}).ok());
  ASSERT_TRUE(export_chunk(view(), exports, id, 65'536, bytes_of(1, 'y')).ok());
  EXPECT_EQ(read_file(temp_file(id)), std::string(65'536, 'x') + "y");
}

TEST_F(ExportTransfer, RefusedChunksLeaveTheTransferAsItWas) {
  std::string id = begin();
  ASSERT_TRUE(export_chunk(view(), exports, id, 0, bytes_of(4, 'a')).ok());
  struct Case {
    const char* what;
    std::string id;
    uint64_t offset;
    size_t size;
    const char* error;
  };
  // After 4 bytes, only offset 4 is accepted. 65,537 bytes is one more than the largest chunk, and
  // offsets 0, 5 and UINT64_MAX differ from 4. An id that is not the current one reads as expired.
  const Case cases[] = {
      {"too large", id, 4, 65'537, "The file transfer is incomplete. Try again."},
      {"repeated offset", id, 0, 4, "The file transfer is incomplete. Try again."},
      {"skips ahead", id, 5, 1, "The file transfer is incomplete. Try again."},
      {"far offset", id, UINT64_MAX, 1, "The file transfer is incomplete. Try again."},
      {"another id", id + "0", 4, 1, "The file transfer has expired."},
      {"empty id", "", 4, 1, "The file transfer has expired."},
  };
  for (const auto& c : cases) {
    auto r = export_chunk(view(), exports, c.id, c.offset, bytes_of(c.size, 'z'));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // Nothing of them reached the file, and the right offset still works.
  ASSERT_TRUE(export_chunk(view(), exports, id, 4, bytes_of(1, 'b')).ok());
  EXPECT_EQ(read_file(temp_file(id)), "aaaab");
}

// received is set to UINT64_MAX - 1, so the offset test passes. Two more bytes would make the
// total UINT64_MAX + 1, which wraps, and are refused; one byte reaches UINT64_MAX exactly and is
// accepted.
TEST_F(ExportTransfer, ChunkOffsetsAreCheckedForOverflowAfterTheirValue) {
  std::string id = begin();
  // with_transfer hands the slot to the callback and reports whether it could; tests use it to
  // reach state the commands never expose.
  ASSERT_TRUE(exports.slot().with_transfer(
      [](std::unique_ptr<Transfer>& slot) { slot->received = UINT64_MAX - 1; }));
  auto r = export_chunk(view(), exports, id, UINT64_MAX - 1, bytes_of(2, 'a'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The file size cannot be represented on this device.");
  EXPECT_TRUE(export_chunk(view(), exports, id, UINT64_MAX - 1, bytes_of(1, 'a')).ok());
}

TEST_F(ExportTransfer, AChunkForAClosedFileIsRefused) {
  std::string id = begin();
  // Closing the file behind the transfer's back makes the next write reach a closed file while the
  // id and offset are still right.
  ASSERT_TRUE(
      exports.slot().with_transfer([](std::unique_ptr<Transfer>& slot) { slot->file.close(); }));
  auto r = export_chunk(view(), exports, id, 0, bytes_of(1, 'a'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The transfer is closed.");
}

// Mounts a 64 KiB tmpfs so that writes fail for real.
class TinyDisk {
 public:
  TinyDisk() {
    // Mounting needs privileges; when it fails the reason is kept so the test can skip with it.
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") == 0)
      mounted_ = true;
    else
      why_ = std::strerror(errno);
  }
  ~TinyDisk() {
    // MNT_DETACH detaches the mount even while something still uses it. Members are destroyed
    // after this body runs, so the unmount happens before dir_'s folder is removed.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

// On the 64 KiB disk the first 40,000 bytes fit, but a second 40,000 cannot. The part that did fit
// stays in the file, yet received stays at 40,000, so offset 80,000 is refused as incomplete.
TEST_F(ExportTransfer, AFailedWriteKeepsTheCountAndTheTransfer) {
  TinyDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why();
  // Pointing the cache at the mount puts the exports folder and its .part file on the small disk.
  app.cache_dir = disk.path();
  std::string id = begin();
  ASSERT_TRUE(export_chunk(view(), exports, id, 0, bytes_of(40'000, 'a')).ok());
  auto r = export_chunk(view(), exports, id, 40'000, bytes_of(40'000, 'b'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The device could not prepare the complete file.");
  // What did fit stays in the file; the count does not move.
  fs::path temp = disk.path() / "exports" / (id + ".part");
  EXPECT_GT(fs::file_size(temp), 40'000u);
  auto again = export_chunk(view(), exports, id, 80'000, bytes_of(1, 'c'));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "The file transfer is incomplete. Try again.");
  ASSERT_TRUE(export_cancel(view(), exports, id).ok());
  EXPECT_FALSE(fs::exists(temp));
}

// Cancelling an id that is not the current one, or an empty id, succeeds and leaves the transfer
// and its file alone.
TEST_F(ExportTransfer, CancelEndsOnlyTheTransferItNames) {
  std::string id = begin();
  EXPECT_TRUE(export_cancel(view(), exports, id + "1").ok());
  EXPECT_TRUE(export_cancel(view(), exports, "").ok());
  EXPECT_TRUE(fs::exists(temp_file(id)));
  EXPECT_TRUE(export_chunk(view(), exports, id, 0, bytes_of(1, 'a')).ok());
  EXPECT_TRUE(export_cancel(view(), exports, id).ok());
  EXPECT_FALSE(fs::exists(temp_file(id)));
  // Already ended: nothing to do, no error.
  EXPECT_TRUE(export_cancel(view(), exports, id).ok());
  auto r = export_chunk(view(), exports, id, 1, bytes_of(1, 'a'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The file transfer has expired.");
}

TEST_F(ExportTransfer, EndingATransferWhoseFileIsAlreadyGone) {
  std::string id = begin();
  // The file is removed from outside the transfer; cancel still succeeds and frees the slot, as
  // the final begin shows.
  fs::remove(temp_file(id));
  EXPECT_TRUE(export_cancel(view(), exports, id).ok());
  EXPECT_FALSE(fs::exists(temp_file(id)));
  begin();
}

TEST_F(ExportTransfer, ResetEndsTheTransferInProgress) {
  // reset on an empty slot does nothing. With a transfer open it deletes the file and frees the
  // slot, while the exports folder itself stays in place, now empty.
  exports.reset();  // empty: nothing happens
  std::string id = begin();
  ASSERT_TRUE(export_chunk(view(), exports, id, 0, bytes_of(5, 'a')).ok());
  exports.reset();
  EXPECT_FALSE(fs::exists(temp_file(id)));
  EXPECT_EQ(export_chunk(view(), exports, id, 5, bytes_of(1, 'a')).error(),
            "The file transfer has expired.");
  EXPECT_TRUE(fs::is_empty(exports_dir()));
}

// A transfer belongs to its Exports: destroying the scoped Exports deletes the file that its begin
// created.
TEST_F(ExportTransfer, TheStateGoesWithItsTransfer) {
  std::string id;
  {
    Exports scoped;
    auto begun = export_begin(view(), scoped, "report.pdf");
    ASSERT_TRUE(begun.ok());
    id = *begun;
    EXPECT_TRUE(fs::exists(temp_file(id)));
  }
  EXPECT_FALSE(fs::exists(temp_file(id)));
}

TEST_F(ExportTransfer, CallersOffTheApplicationOriginOverHttpsAreRefused) {
  const std::string host(build_config::kAppHost);
  std::string id = begin();
  ASSERT_TRUE(export_chunk(view(), exports, id, 0, bytes_of(2, 'a')).ok());
  // Each address differs from the application origin in one way: scheme, port, user info, a
  // trailing dot in the host, or a different host altogether. nullopt stands for an address the
  // web view could not report.
  const std::optional<std::string> refused[] = {
      "http://" + host + "/app",
      "http://" + host + ":443/app",
      "https://" + host + ":8443/app",
      "https://user@" + host + "/app",
      "https://user:secret@" + host + "/app",
      "https://" + host + "./app",
      "wss://" + host + "/app",
      "blob:https://" + host + "/5e0c7c1e-7d2c-4c1a-9c52-4f0a7f2c7a10",
      "lumvane://localhost/index.html",
      "http://lumvane.localhost/index.html",
      "about:blank",
      "not a url",
      std::nullopt,  // the address cannot be read
  };
  for (const auto& page : refused) {
    view().current_url = page;
    const char* label = page ? page->c_str() : "(unreadable)";
    const std::string sentence = "Open files from your Lumvane workspace.";
    // All three commands give the same refusal for every address, and the open transfer does not
    // move: the chunk at offset 2 is refused each time.
    auto begun = export_begin(view(), exports, "x.txt");
    ASSERT_FALSE(begun.ok()) << label;
    EXPECT_EQ(begun.error(), sentence) << label;
    auto chunk = export_chunk(view(), exports, id, 2, bytes_of(1, 'b'));
    ASSERT_FALSE(chunk.ok()) << label;
    EXPECT_EQ(chunk.error(), sentence) << label;
    auto cancel = export_cancel(view(), exports, id);
    ASSERT_FALSE(cancel.ok()) << label;
    EXPECT_EQ(cancel.error(), sentence) << label;
  }
  // Untouched by all of that.
  view().current_url = "https://" + host + ":443/elsewhere?q=1#top";
  ASSERT_TRUE(export_chunk(view(), exports, id, 2, bytes_of(1, 'b')).ok());
  EXPECT_EQ(read_file(temp_file(id)), "aab");
}

// An exception inside with_transfer makes it return false and marks the slot broken. The
// transfer's file is deleted at once, since no call can reach that transfer any more.
TEST_F(ExportTransfer, AFaultUnderTheLockLeavesTheTransferUnavailableForGood) {
  std::string id = begin();
  // An unexpected exception while the lock is held.
  EXPECT_FALSE(exports.slot().with_transfer(
      [](std::unique_ptr<Transfer>&) { throw std::runtime_error("injected fault"); }));
  EXPECT_TRUE(exports.slot().broken());
  // Nothing can reach that transfer any more, so its file is gone.
  EXPECT_FALSE(fs::exists(temp_file(id)));

  const std::string sentence = "The file transfer is unavailable.";
  auto begun = export_begin(view(), exports, "x.txt");
  ASSERT_FALSE(begun.ok());
  EXPECT_EQ(begun.error(), sentence);
  EXPECT_EQ(export_chunk(view(), exports, id, 0, bytes_of(1, 'a')).error(), sentence);
  EXPECT_EQ(export_cancel(view(), exports, id).error(), sentence);
  // reset does not clear the broken mark, and with_transfer refuses even a callback that does
  // nothing.
  exports.reset();
  EXPECT_TRUE(exports.slot().broken());
  EXPECT_FALSE(exports.slot().with_transfer([](std::unique_ptr<Transfer>&) {}));

  // The caller test still comes first.
  view().current_url = "http://" + std::string(build_config::kAppHost) + "/app";
  EXPECT_EQ(export_begin(view(), exports, "x.txt").error(),
            "Open files from your Lumvane workspace.");
}

}  // namespace
}  // namespace lumvane

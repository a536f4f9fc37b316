// Saving an export: the finish command, its save job and the copy, with real
// files and real write failures.
#include <fcntl.h>
#include <sys/mount.h>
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

// This file's temporary folders.
struct TempDir : test::TempDir {
  TempDir() : test::TempDir("lumvane-save-") {}
};

// Copies each character of text into a byte vector, the form export_chunk takes.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A shell whose save dialog can do something while it is "up".
class DialogApp : public FakeApp {
 public:
  // Runs while_open first, so a test can act while the dialog is "up", then lets FakeApp answer.
  // As the tests use it, FakeApp takes the next queued save_answers entry, gives a cancel when
  // none is queued, and records each suggested name in save_requests.
  base::Result<std::optional<std::string>> save_dialog(const std::string& suggested_name) override {
    if (while_open) while_open();
    return FakeApp::save_dialog(suggested_name);
  }
  std::function<void()> while_open;
};

// What the page's call would see.
struct Outcome {
  // Holds the single result passed to the callback. answers counts the calls, so a missing or
  // repeated answer is visible.
  std::optional<base::Result<bool>> answer;
  int answers = 0;
  bool saved() const { return answer && answer->ok() && answer->value(); }
  bool cancelled() const { return answer && answer->ok() && !answer->value(); }
  // Always returns printable text, so it can be streamed into a failure message even when the save
  // succeeded or never answered.
  std::string error() const { return answer && !answer->ok() ? answer->error() : "(no error)"; }
};

class ExportSave : public ::testing::Test {
 protected:
  ExportSave() {
    app.cache_dir = cache.path();
    view = app.add_window("main", kAppPage)->webview_;
  }

  fs::path temp_file(const std::string& id) const {
    // The same exports folder and <id>.part layout that the start-up sweep scans.
    return cache.path() / "exports" / (id + ".part");
  }

  // A transfer holding `content`, sent in chunks of at most 65,536 bytes.
  std::string prepared(const std::string& content, const std::string& name = "report.pdf") {
    auto id = export_begin(*view, exports, name);
    EXPECT_TRUE(id.ok());
    if (!id.ok()) return {};
    // Offsets advance by 65,536. A 135,536-byte content goes out as pieces of 65,536, 65,536 and
    // 4,464 bytes at offsets 0, 65,536 and 131,072.
    for (size_t sent = 0; sent < content.size(); sent += 65'536) {
      auto piece = bytes_of(content.substr(sent, 65'536));
      EXPECT_TRUE(export_chunk(*view, exports, *id, sent, piece).ok());
    }
    return *id;
  }

  std::shared_ptr<Outcome> finish(const std::string& id, uint64_t size) {
    auto outcome = std::make_shared<Outcome>();
    // export_finish only queues the save job. The callback writes into a shared Outcome, so the
    // result outlives this frame and can be checked after pump.
    export_finish(view, exports, id, size, [outcome](base::Result<bool> result) {
      ++outcome->answers;
      outcome->answer.emplace(std::move(result));
    });
    return outcome;
  }

  std::shared_ptr<Outcome> finish_and_run(const std::string& id, uint64_t size) {
    auto outcome = finish(id, size);
    // pump runs the queued job, after which exactly one answer is expected.
    app.pump();
    EXPECT_EQ(outcome->answers, 1);
    return outcome;
  }

  void answer_dialog(std::string chosen) {
    // Queues the path the fake dialog returns the next time it opens.
    app.save_answers.push_back(std::optional<std::string>(std::move(chosen)));
  }

  // downloads is where chosen destinations are created, apart from the cache that holds the
  // temporary files.
  TempDir cache, downloads;
  DialogApp app;
  std::shared_ptr<webview::fake::FakeWebView> view;
  Exports exports;
};

TEST_F(ExportSave, SavesTheFileWhereTheUserChose) {
  // 65,536 + 70,000 = 135,536 bytes, so the transfer takes more than one chunk.
  const std::string content = std::string(65'536, 'a') + std::string(70'000, 'b');
  std::string id = prepared(content, "Quarterly report.xlsx");
  fs::path chosen = downloads.path() / "saved.xlsx";
  answer_dialog(chosen.string());
  app.while_open = [&] {
    // The temporary file is complete and closed before the dialog opens.
    EXPECT_EQ(fs::file_size(temp_file(id)), content.size());
  };
  auto outcome = finish_and_run(id, content.size());
  EXPECT_TRUE(outcome->saved()) << outcome->error();
  // The dialog opened once, suggesting the name given at export_begin.
  EXPECT_EQ(app.save_requests, std::vector<std::string>{"Quarterly report.xlsx"});
  EXPECT_EQ(read_file(chosen), content);
  EXPECT_FALSE(fs::exists(temp_file(id)));
  // The page's closing cancel finds nothing and the slot is free.
  EXPECT_TRUE(export_cancel(*view, exports, id).ok());
  EXPECT_TRUE(export_begin(*view, exports, "next.pdf").ok());
}

TEST_F(ExportSave, AnIncompleteOrUnknownTransferIsNotSaved) {
  std::string id = prepared("12345");
  // The sizes 4 and 6 miss the 5 bytes sent, and the other ids are unknown or empty. Every one
  // gets the same message, and no dialog opens.
  const std::pair<std::string, uint64_t> calls[] = {
      {id, 4}, {id, 6}, {id + "0", 5}, {"", 5}, {"x", 0}};
  for (const auto& [which, size] : calls) {
    auto outcome = finish_and_run(which, size);
    EXPECT_EQ(outcome->error(), "The original file is not complete. Try again.")
        << which << " " << size;
  }
  EXPECT_TRUE(app.save_requests.empty());
  // The transfer stayed in place until the page cancels it.
  EXPECT_TRUE(fs::exists(temp_file(id)));
  // The transfer still takes a chunk at offset 5, so a rejected finish leaves it open.
  EXPECT_TRUE(export_chunk(*view, exports, id, 5, bytes_of("6")).ok());
  EXPECT_TRUE(export_cancel(*view, exports, id).ok());
  EXPECT_FALSE(fs::exists(temp_file(id)));
}

TEST_F(ExportSave, CancellingTheDialogAnswersFalse) {
  std::string id = prepared("content");
  auto outcome = finish_and_run(id, 7);  // no answer queued: the user cancels
  EXPECT_TRUE(outcome->cancelled()) << outcome->error();
  EXPECT_FALSE(fs::exists(temp_file(id)));
  EXPECT_TRUE(export_begin(*view, exports, "again.pdf").ok());
}

TEST_F(ExportSave, AnEmptyTransferSavesAnEmptyFile) {
  std::string id = prepared("");
  fs::path chosen = downloads.path() / "empty.txt";
  answer_dialog(chosen.string());
  auto outcome = finish_and_run(id, 0);
  EXPECT_TRUE(outcome->saved()) << outcome->error();
  ASSERT_TRUE(fs::exists(chosen));
  // A zero-byte transfer still creates the destination file.
  EXPECT_EQ(fs::file_size(chosen), 0u);
}

TEST_F(ExportSave, AnExistingDestinationIsTruncated) {
  fs::path chosen = downloads.path() / "existing.txt";
  std::ofstream(chosen) << "a much longer old content that must not survive";
  std::string id = prepared("new");
  answer_dialog(chosen.string());
  auto outcome = finish_and_run(id, 3);
  EXPECT_TRUE(outcome->saved()) << outcome->error();
  // Old content longer than the new is gone, so the destination is truncated before the copy.
  EXPECT_EQ(read_file(chosen), "new");
}

TEST_F(ExportSave, FileAddressesOfThisMachineAreAccepted) {
  struct Case {
    std::string chosen;
    fs::path written;
  };
  // An empty host or localhost is accepted, and %20 is decoded to a space in the written file's
  // name.
  const Case cases[] = {
      {"file://" + (downloads.path() / "a.txt").string(), downloads.path() / "a.txt"},
      {"file://localhost" + (downloads.path() / "b.txt").string(), downloads.path() / "b.txt"},
      {"file://" + (downloads.path() / "with%20space.txt").string(),
       downloads.path() / "with space.txt"},
  };
  for (const auto& c : cases) {
    std::string id = prepared("x");
    answer_dialog(c.chosen);
    auto outcome = finish_and_run(id, 1);
    EXPECT_TRUE(outcome->saved()) << c.chosen << ": " << outcome->error();
    EXPECT_EQ(read_file(c.written), "x") << c.chosen;
  }
}

TEST_F(ExportSave, UnwritableDestinations) {
  // Cases: a missing parent, a folder, a foreign host, a non-file scheme, a relative path, an
  // empty answer, and a path with an embedded NUL. The explicit length 4 keeps the NUL and the b
  // in the string.
  const std::string cases[] = {
      (downloads.path() / "missing-folder" / "a.txt").string(),
      downloads.path().string(),  // a folder
      "file://elsewhere.example" + (downloads.path() / "a.txt").string(),
      "https://" + std::string(build_config::kAppHost) + "/a.txt",
      "relative.txt",
      "",
      downloads.path().string() + std::string("/a\0b", 4),
  };
  for (const auto& chosen : cases) {
    std::string id = prepared("data");
    answer_dialog(chosen);
    auto outcome = finish_and_run(id, 4);
    EXPECT_EQ(outcome->error(), "The selected destination is not writable.") << chosen;
    // The temporary file is removed after every one of these failures.
    EXPECT_FALSE(fs::exists(temp_file(id))) << chosen;
  }
  EXPECT_FALSE(fs::exists(downloads.path() / "a.txt"));
  // Neither the full name nor the part before the NUL was written.
  EXPECT_FALSE(fs::exists(downloads.path() / "a"));
}

TEST_F(ExportSave, AVanishedOriginalLeavesTheDestinationEmpty) {
  std::string id = prepared("data");
  fs::remove(temp_file(id));
  fs::path chosen = downloads.path() / "out.txt";
  std::ofstream(chosen) << "old";
  answer_dialog(chosen.string());
  // The destination was opened and truncated before the missing original was found, so its old
  // content is gone.
  auto outcome = finish_and_run(id, 4);
  EXPECT_EQ(outcome->error(), "The prepared original is unavailable.");
  ASSERT_TRUE(fs::exists(chosen));
  EXPECT_EQ(fs::file_size(chosen), 0u);
  EXPECT_FALSE(fs::exists(temp_file(id)));
}

TEST_F(ExportSave, AFailedCopyIsReported) {
  // /dev/full opens for writing, but every write to it fails with ENOSPC.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full here";
  std::string id = prepared("data");
  answer_dialog("/dev/full");
  auto outcome = finish_and_run(id, 4);
  EXPECT_EQ(outcome->error(),
            "The file could not be saved completely. Choose a destination and try again.");
  EXPECT_FALSE(fs::exists(temp_file(id)));
}

TEST_F(ExportSave, BytesBeyondTheCountAfterAFailedWriteAreCaught) {
  TempDir mount_point;
  // Mounting needs privileges; without them the test is skipped. A 64 KiB tmpfs gives a write
  // failure partway through a chunk.
  if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  // Unlinks the mount with MNT_DETACH when the scope ends. Because it is declared after
  // mount_point, this runs before the TempDir destructor removes the folder.
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point.path()};
  // Redirecting the cache makes the .part file land on the small tmpfs.
  app.cache_dir = mount_point.path();

  auto id = export_begin(*view, exports, "big.bin");
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(export_chunk(*view, exports, *id, 0, std::vector<uint8_t>(40'000, 'a')).ok());
  // Part of this one reaches the file before the disk is full.
  ASSERT_FALSE(export_chunk(*view, exports, *id, 40'000, std::vector<uint8_t>(40'000, 'b')).ok());
  fs::path chosen = downloads.path() / "big.bin";
  answer_dialog(chosen.string());
  // The page claims 40,000 bytes, but the file holds more. The copy finds the excess and reports
  // it as incomplete.
  auto outcome = finish_and_run(*id, 40'000);
  EXPECT_EQ(outcome->error(), "The file was not saved completely. Try again.");
  // The destination keeps what was copied.
  EXPECT_GT(fs::file_size(chosen), 40'000u);
  EXPECT_FALSE(fs::exists(mount_point.path() / "exports" / (*id + ".part")));
}

TEST_F(ExportSave, APageLoadDuringTheDialogDoesNotStopTheSave) {
  std::string id = prepared("first");
  fs::path chosen = downloads.path() / "first.txt";
  answer_dialog(chosen.string());
  std::optional<std::string> second;
  app.while_open = [&] {
    exports.reset();  // the main window starts loading a page
    auto begun = export_begin(*view, exports, "second.txt");
    ASSERT_TRUE(begun.ok());
    second = *begun;
  };
  auto outcome = finish_and_run(id, 5);
  // The first save still completes even though exports was reset and a new transfer began during
  // its dialog.
  EXPECT_TRUE(outcome->saved()) << outcome->error();
  EXPECT_EQ(read_file(chosen), "first");
  // Each save owns only its own transfer.
  ASSERT_TRUE(second);
  EXPECT_TRUE(fs::exists(temp_file(*second)));
  EXPECT_TRUE(export_chunk(*view, exports, *second, 0, bytes_of("2")).ok());
}

TEST_F(ExportSave, TwoFinishesWithOneId) {
  std::string id = prepared("once");
  answer_dialog((downloads.path() / "once.txt").string());
  auto first = finish(id, 4);
  auto second = finish(id, 4);
  // The second finish is answered at once, before any pump, because the first finish already took
  // the transfer.
  EXPECT_EQ(second->error(), "The original file is not complete. Try again.");
  app.pump();
  EXPECT_TRUE(first->saved()) << first->error();
  EXPECT_EQ(first->answers, 1);
  EXPECT_EQ(second->answers, 1);
  // Only the first finish opened a dialog.
  EXPECT_EQ(app.save_requests.size(), 1u);
}

TEST_F(ExportSave, AJobThatNeverRunsIsAnsweredAndReleased) {
  std::string id = prepared("data");
  auto outcome = finish(id, 4);
  EXPECT_EQ(outcome->answers, 0);
  // discard_pending drops the queued job without running it. Dropping it still answers the page
  // and removes the temporary file.
  app.discard_pending();  // the run time shuts down first
  EXPECT_EQ(outcome->answers, 1);
  EXPECT_EQ(outcome->error(), "The file save was interrupted.");
  EXPECT_FALSE(fs::exists(temp_file(id)));
}

TEST_F(ExportSave, ADialogThatCannotReachTheMainThreadInterrupts) {
  std::string id = prepared("data");
  // With the main loop marked ended, the job cannot open the dialog on the main thread.
  app.main_loop_ended = true;
  auto outcome = finish_and_run(id, 4);
  EXPECT_EQ(outcome->error(), "The file save was interrupted.");
  EXPECT_FALSE(fs::exists(temp_file(id)));
}

TEST_F(ExportSave, AFaultInsideTheJobInterrupts) {
  std::string id = prepared("data");
  // The exception is thrown from inside the job, during the dialog, and is turned into the
  // interrupted answer.
  app.while_open = [] { throw std::runtime_error("injected fault"); };
  auto outcome = finish_and_run(id, 4);
  EXPECT_EQ(outcome->error(), "The file save was interrupted.");
  EXPECT_FALSE(fs::exists(temp_file(id)));
  // The lock was not held: the pipeline goes on.
  EXPECT_FALSE(exports.slot().broken());
  EXPECT_TRUE(export_begin(*view, exports, "next.pdf").ok());
}

TEST_F(ExportSave, AClosedTransferIsNotSaved) {
  std::string id = prepared("data");
  ASSERT_TRUE(
      exports.slot().with_transfer([](std::unique_ptr<Transfer>& slot) { slot->file.close(); }));
  auto outcome = finish_and_run(id, 4);
  EXPECT_EQ(outcome->error(), "The transfer is closed.");
  EXPECT_TRUE(app.save_requests.empty());
  EXPECT_FALSE(fs::exists(temp_file(id)));
}

TEST_F(ExportSave, TheCallerAndTheBrokenMarkComeFirst) {
  std::string id = prepared("data");
  // A non-app page address is rejected before anything else is looked at.
  view->current_url = "http://" + std::string(build_config::kAppHost) + "/app";
  EXPECT_EQ(finish_and_run(id, 4)->error(), "Open files from your Lumvane workspace.");
  view->current_url = kAppPage;
  // A throw inside with_transfer makes it return false, and the slot then reports the transfer as
  // unavailable, even for a complete id.
  EXPECT_FALSE(exports.slot().with_transfer(
      [](std::unique_ptr<Transfer>&) { throw std::runtime_error("injected fault"); }));
  EXPECT_EQ(finish_and_run(id, 4)->error(), "The file transfer is unavailable.");
  EXPECT_TRUE(app.save_requests.empty());
}

TEST(DestinationPath, PathsAndFileAddresses) {
  struct Case {
    std::string chosen;
    std::optional<std::string> path;
  };
  // Plain absolute paths pass through. file addresses with an empty or localhost host, in any
  // case, are percent-decoded. Other hosts, a decoded NUL, other schemes, relative paths and the
  // empty string are errors.
  const Case cases[] = {
      {"/home/user/a.txt", "/home/user/a.txt"},
      {"file:///home/user/a.txt", "/home/user/a.txt"},
      {"file://localhost/home/user/a.txt", "/home/user/a.txt"},
      {"file://LOCALHOST/home/user/a.txt", "/home/user/a.txt"},
      {"file:///home/user/caf%C3%A9%20x.txt", "/home/user/caf\xC3\xA9 x.txt"},
      {"file://server/share/a.txt", std::nullopt},
      {"file:///home/user/a%00b", std::nullopt},
      {"http://localhost/a.txt", std::nullopt},
      {"a.txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = destination_path(c.chosen);
    // Expected paths are compared as strings; cases with no expected path only require an error
    // result.
    if (c.path) {
      ASSERT_TRUE(path.ok()) << c.chosen;
      EXPECT_EQ(path->string(), *c.path) << c.chosen;
    } else {
      EXPECT_FALSE(path.ok()) << c.chosen;
    }
  }
}

}  // namespace
}  // namespace lumvane

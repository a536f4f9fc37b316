// Downloads without a toolkit: when one counts as whole, the order of the
// save dialogs, and the partial folders a killed run leaves behind.
#include "platform/webview/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace webview::downloads {
namespace {

namespace fs = std::filesystem;

// Creates a unique folder under the system temp directory and removes it, with everything inside,
// when the test ends. If mkdtemp fails, the test is only marked failed, and path then holds the
// unfilled pattern.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "downloads-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern must be a writable buffer.
    // Afterwards it holds the name of the folder that was created.
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the folder is already gone
    // or cannot be removed.
    fs::remove_all(path, ec);
  }
};

// Writes text as raw bytes, creating the file or truncating an existing one. The stream closes
// when out leaves scope.
void spill(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists the names directly inside folder, sorted so comparisons do not depend on directory order.
// A missing folder yields an empty list, because the error_code constructor then gives an end
// iterator.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// A partial folder as a run leaves it mid-transfer: the engine's empty
// placeholder and the file it grows in.
fs::path partial_folder(const fs::path& beside, const std::string& name = ".download-Ab3dE9") {
  fs::path folder = beside / name;
  fs::create_directory(folder);
  // The placeholder is written empty and the growing file holds 1000 bytes, which is the
  // mid-transfer shape that removal accepts as one of ours.
  spill(folder / "download", "");
  spill(folder / "download.wkdownload", std::string(1000, 'x'));
  return folder;
}

// ------------------------------------------------------------ whole or not

TEST(DownloadComplete, WholeOnlyWithoutErrorAndWithTheAnnouncedBytes) {
  // 4 << 20 = 4194304 (4 MiB) and 2 << 20 = 2097152, so k4 matches the "4194304" length most rows
  // announce and k2 is half of it.
  const uint64_t k4 = 4 << 20, k2 = 2 << 20;
  using S = std::optional<std::string>;
  // One row per input: the engine's error flag, the bytes it counted, the raw Content-Length,
  // Content-Encoding and Transfer-Encoding values (nullopt when absent), the size on disk (nullopt
  // for no file), and the expected verdict.
  struct Case {
    const char* what;
    bool error;
    uint64_t received;
    S length, encoding, transfer;
    std::optional<uint64_t> disk;
    bool complete;
  };
  // As the rows show, an error, a missing file or a disk size below received always means not
  // whole. Otherwise the count is compared only against one parseable unsigned decimal length,
  // trimmed, under identity or empty coding in any case and without chunked. An overflowing,
  // unparseable, signed, empty or conflicting length, or any other coding, does not count against
  // it.
  const Case cases[] = {
      {"whole", false, k4, "4194304", {}, {}, k4, true},
      {"cut after half the announced length", false, k2, "4194304", {}, {}, k2, false},
      {"more announced than a 64-bit count", false, k2, "99999999999999999999", {}, {}, k2, true},
      {"an engine error", true, k4, "4194304", {}, {}, k4, false},
      {"the file on disk shorter than the count", false, k4, "4194304", {}, {}, k2, false},
      {"no file on disk", false, k4, "4194304", {}, {}, {}, false},
      {"an empty body", false, 0, "0", {}, {}, 0, true},
      {"nothing announced", false, k2, {}, {}, {}, k2, true},
      // The engine counts decoded bytes; the length is the encoded body's.
      {"gzip, whole", false, k4, "31301", "gzip", {}, k4, true},
      {"br, whole", false, 1000, "20", "br", {}, 1000, true},
      {"encoded with an unknown coding", false, 1000, "20", "x-custom", {}, 1000, true},
      {"identity coding compares", false, k2, "4194304", "identity", {}, k2, false},
      {"IDENTITY coding compares", false, k2, "4194304", " IDENTITY ", {}, k2, false},
      {"an empty coding compares", false, k2, "4194304", "", {}, k2, false},
      // Transfer coding overrides the length, as in HTTP.
      {"chunked beside a length", false, k2, "4194304", {}, "chunked", k2, true},
      {"a repeated equal length", false, k2, "4194304, 4194304", {}, {}, k2, false},
      {"a repeated equal length, whole", false, k4, "4194304,4194304", {}, {}, k4, true},
      {"two different lengths", false, k2, "5, 7", {}, {}, k2, true},
      {"a length with spaces", false, k2, " 4194304\t", {}, {}, k2, false},
      {"a length that is no number", false, k2, "4 MiB", {}, {}, k2, true},
      {"a signed length", false, k2, "+4194304", {}, {}, k2, true},
      {"an empty length", false, k2, "", {}, {}, k2, true},
  };
  // Each row fills a fresh Outcome, so no field carries over from the row before. The row's label
  // is printed with any failure.
  for (const Case& c : cases) {
    Outcome outcome;
    outcome.engine_error = c.error;
    outcome.received = c.received;
    outcome.content_length = c.length;
    outcome.content_encoding = c.encoding;
    outcome.transfer_encoding = c.transfer;
    outcome.on_disk = c.disk;
    EXPECT_EQ(complete(outcome), c.complete) << c.what;
  }
}

TEST(DownloadComplete, TheUserIsToldWhichFile) {
  // The literals are split after each hex escape because \x consumes every hex digit that follows,
  // and b is a hex digit. In the second call, each of the two unusual sequences in the name is
  // expected back as the same three-byte sequence, inside the same wrapping pair.
  EXPECT_EQ(failure_text("report.bin"),
            "\xE2\x80\x9Creport.bin\xE2\x80\x9D could not be downloaded.");
  // Any name on disk, shown without reordering what follows it.
  EXPECT_EQ(failure_text("a\xE2\x80\xAE"
                         "b\xFF"),
            "\xE2\x80\x9C"
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xE2\x80\x9D could not be downloaded.");
}

// ------------------------------------------------------------ save dialogs

TEST(DownloadDialogs, OneAsksOneWaitsTheRestAreRefused) {
  using Turn = DialogQueue::Turn;
  // As tested, one id asks and one waits. Any further arrival is refused while both places are
  // taken.
  DialogQueue queue;
  EXPECT_EQ(queue.arrive(1), Turn::Ask);
  EXPECT_EQ(queue.arrive(2), Turn::Wait);
  // Ids 3 through 199 are all refused, so refusal does not depend on how many have tried.
  for (uint64_t id = 3; id < 200; ++id) EXPECT_EQ(queue.arrive(id), Turn::Refuse) << id;
  EXPECT_EQ(queue.asking(), 1u);
  EXPECT_EQ(queue.waiting(), 1u);

  // A waiting download that ends first leaves its place without a dialog.
  EXPECT_EQ(queue.leave(2), std::nullopt);
  // The asker is unchanged, and the freed waiting place goes to the next arrival, id 200.
  EXPECT_EQ(queue.asking(), 1u);
  EXPECT_EQ(queue.arrive(200), Turn::Wait);
  // The answer to the first dialog brings up the next one.
  EXPECT_EQ(queue.leave(1), 200u);
  EXPECT_EQ(queue.asking(), 200u);
  EXPECT_EQ(queue.arrive(201), Turn::Wait);
  EXPECT_EQ(queue.leave(200), 201u);
  // With nobody waiting, the asker's leave returns nullopt and asking() becomes empty.
  EXPECT_EQ(queue.leave(201), std::nullopt);
  EXPECT_EQ(queue.asking(), std::nullopt);
  // Leaving twice, or leaving unknown, changes nothing.
  EXPECT_EQ(queue.leave(201), std::nullopt);
  EXPECT_EQ(queue.leave(7), std::nullopt);
  // With the queue empty, the next arrival asks at once.
  EXPECT_EQ(queue.arrive(202), Turn::Ask);
}

// ------------------------------------------------------------ partial files

TEST(DownloadPartialFolders, Names) {
  // Accepted: ".download-" followed by exactly six letters or digits, in either case. Rejected:
  // five or seven characters, a dot or slash among them, a missing leading dot, a capital D, or an
  // empty name.
  const std::pair<const char*, bool> cases[] = {
      {".download-Ab3dE9", true},   {".download-000000", true},  {".download-abcde", false},
      {".download-abcdefg", false}, {".download-abc.ef", false}, {".download-abc/ef", false},
      {"download-abcdef", false},   {".Download-abcdef", false}, {"", false},
  };
  // The name is printed with a failure, so the failing row can be told apart.
  for (const auto& [name, ours] : cases) EXPECT_EQ(partial_folder_name(name), ours) << name;
}

TEST(DownloadPartialFolders, RemovesOnlyWhatIsPlainlyOurs) {
  TempDir dir;
  // Ours: removed whole, mid-transfer or finished or empty.
  fs::path mid = partial_folder(dir.path, ".download-aaaaaa");
  fs::path done = dir.path / ".download-bbbbbb";
  fs::create_directory(done);
  spill(done / "download", "bytes");
  fs::path empty = dir.path / ".download-cccccc";
  fs::create_directory(empty);
  for (const fs::path& folder : {mid, done, empty}) {
    EXPECT_TRUE(remove_partial_folder(folder)) << folder;
    // symlink_status checks the entry itself, so even a leftover link at that path would still
    // count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << folder;
  }
  // A second call on a folder that is already gone still returns true.
  EXPECT_TRUE(remove_partial_folder(mid)) << "already gone";

  // Not ours: everything stays as it was.
  fs::path outside = dir.path / "outside";
  fs::create_directory(outside);
  spill(outside / "download", "the user's");
  fs::path crowded = partial_folder(dir.path, ".download-dddddd");
  spill(crowded / "notes.txt", "the user's");
  fs::path linked = dir.path / ".download-eeeeee";
  fs::create_directory_symlink(outside, linked);
  fs::path link_inside = dir.path / ".download-ffffff";
  fs::create_directory(link_inside);
  fs::create_symlink(outside / "download", link_inside / "download");
  fs::path folder_inside = dir.path / ".download-gggggg";
  fs::create_directories(folder_inside / "download");
  fs::path misnamed = partial_folder(dir.path, ".download-hhhhh");
  fs::path file_named_like_ours = dir.path / ".download-iiiiii";
  spill(file_named_like_ours, "a file");
  for (const fs::path& folder :
       {crowded, linked, link_inside, folder_inside, misnamed, file_named_like_ours}) {
    // The call returns true here too, so only the filesystem checks show that nothing was removed.
    EXPECT_TRUE(remove_partial_folder(folder)) << folder;
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder))) << folder;
  }
  // The crowded folder keeps all three entries, so the recognised files are not deleted and the
  // unknown one left behind.
  EXPECT_EQ(names_in(crowded),
            (std::vector<std::string>{"download", "download.wkdownload", "notes.txt"}));
  // The symlinked folder's target and the file behind the symlinked entry are both untouched.
  EXPECT_EQ(slurp(outside / "download"), "the user's");
  EXPECT_TRUE(fs::is_symlink(link_inside / "download"));
  EXPECT_TRUE(fs::is_directory(folder_inside / "download"));
  // A relative path is never ours.
  fs::path here = fs::current_path();
  fs::current_path(dir.path);
  fs::path relative = partial_folder(".", ".download-jjjjjj");
  // The bare name is rejected even though it names a real folder of the accepted shape.
  EXPECT_TRUE(remove_partial_folder(".download-jjjjjj"));
  EXPECT_TRUE(fs::exists(relative));
  fs::current_path(here);
}

TEST(DownloadPartialFolders, AnotherUsersFolderStays) {
  // Changing a folder's owner needs root. Without it the test is skipped rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  TempDir dir;
  fs::path theirs = partial_folder(dir.path);
  // The folder now belongs to another user id while this process still runs as root.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(remove_partial_folder(theirs));
  // Both files remain, so a folder owned by someone else stays even when its shape matches.
  EXPECT_EQ(names_in(theirs), (std::vector<std::string>{"download", "download.wkdownload"}));
}

// ------------------------------------------------------------ the record

std::vector<std::string> records_in(const fs::path& folder) { return names_in(folder); }

TEST(DownloadRecord, ALiveRunsRecordIsLeftAloneAndGoesWithItsRun) {
  TempDir dir;
  fs::path records = dir.path / "records";
  fs::path first = partial_folder(dir.path, ".download-aaaaaa");
  fs::path second = partial_folder(dir.path, ".download-bbbbbb");
  {
    // As seen here, one record file appears in the records folder once folders are added, whatever
    // its name.
    Record record(records);
    record.add(first);
    record.add(second);
    auto files = records_in(records);
    ASSERT_EQ(files.size(), 1u);
    // Entries are stored as full paths, each ended by a NUL byte, in the order they were added.
    EXPECT_EQ(slurp(records / files[0]), first.native() + '\0' + second.native() + '\0');

    // Another run starting now: this run holds its record.
    sweep(records);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_EQ(records_in(records), files);

    // remove rewrites the file without that entry. Removing the last one leaves the file empty but
    // still present.
    record.remove(first);
    EXPECT_EQ(slurp(records / files[0]), second.native() + '\0');
    record.remove(second);
    EXPECT_EQ(slurp(records / files[0]), "");
    // After this re-add, second is the only entry when the record is destroyed.
    record.add(second);
  }
  // Ended with a folder it could not remove: the record stays for a sweep.
  ASSERT_EQ(records_in(records).size(), 1u);
  // With no run holding the record, the sweep removes second and then deletes the record itself.
  sweep(records);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(records_in(records).empty());

  // A run whose downloads all ended leaves no record.
  {
    // Every entry is removed before destruction here, so the destructor deletes the record file.
    Record record(records);
    record.add(first);
    record.remove(first);
  }
  EXPECT_TRUE(records_in(records).empty());
}

TEST(DownloadRecord, AKilledRunsLeftoversGoAtTheNextSweep) {
  TempDir dir;
  fs::path records = dir.path / "records";
  fs::path chosen = dir.path / "chosen";
  fs::create_directory(chosen);
  // An older file beside the partial folder checks that the sweep removes only the folder.
  spill(chosen / "report.bin", "the user's old file");
  fs::path folder = partial_folder(chosen);
  // The child writes the record and leaves through _exit, so no destructor or atexit handler runs
  // in it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No destructor runs: the record is left as a kill leaves it.
    auto* record = new Record(records);
    record->add(folder);
    ::_exit(0);
  }
  int status = 0;
  // Waiting for the child means the record is fully written before the parent inspects it; the
  // exit status is not checked.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child's record outlives its process, and the folder it named is still present.
  ASSERT_EQ(records_in(records).size(), 1u);
  EXPECT_TRUE(fs::exists(folder));

  // The sweep treats the record of the ended process as a dead run's. It removes the partial
  // folder and the record, and leaves report.bin with its old contents.
  sweep(records);
  EXPECT_EQ(names_in(chosen), (std::vector<std::string>{"report.bin"}));
  EXPECT_EQ(slurp(chosen / "report.bin"), "the user's old file");
  EXPECT_TRUE(records_in(records).empty());
}

// The record is the user's file: whatever it names, only a partial folder
// of ours is removed.
TEST(DownloadRecord, AnUntrustedRecordRemovesNothingElse) {
  TempDir dir;
  fs::path records = dir.path / "records";
  fs::create_directory(records);
  fs::path ours = partial_folder(dir.path, ".download-aaaaaa");
  fs::path cut_entry = partial_folder(dir.path, ".download-bbbbbb");
  fs::path theirs = partial_folder(dir.path, ".download-cccccc");
  spill(theirs / "notes.txt", "the user's");
  fs::path outside = dir.path / "outside";
  fs::create_directory(outside);
  spill(outside / "download", "the user's");
  // A symlink that has a partial folder's name but points at a folder with a user file.
  fs::path link = dir.path / ".download-dddddd";
  fs::create_directory_symlink(outside, link);
  fs::path plain = dir.path / "plain";
  fs::create_directory(plain);
  spill(plain / "download", "the user's");

  std::string text;
  // Each listed path is NUL-ended. Only ours is a partial folder of our shape; the duplicate
  // checks that naming it twice does no harm.
  for (const fs::path& named : {theirs, link, plain, outside / "download", dir.path,
                                fs::path(".download-eeeeee"), fs::path("/"), ours, ours})
    text += named.native() + '\0';
  // A long path made only of slashes, still NUL-ended.
  text += std::string(5000, '/') + '\0';
  text += cut_entry.native();  // no NUL: cut by the end of its run
  // Only this file is read as a record. notes.txt and the .tmp file have other shapes and stay, as
  // the final check shows.
  spill(records / "123-00ff.record", text);
  // Files of other shapes in the records folder are not records.
  spill(records / "notes.txt", ours.native() + '\0');
  spill(records / "123-00ff.record.tmp", "x");
  // A record too big to be ours is not read; it goes.
  spill(records / "9-9.record", std::string(kMaxRecordBytes + 1, '\0'));

  sweep(records);
  EXPECT_FALSE(fs::exists(ours));
  // An entry missing its closing NUL is not acted on, so that folder survives.
  EXPECT_TRUE(fs::exists(cut_entry));
  EXPECT_EQ(names_in(theirs),
            (std::vector<std::string>{"download", "download.wkdownload", "notes.txt"}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(outside / "download"), "the user's");
  EXPECT_EQ(slurp(plain / "download"), "the user's");
  // Both .record files are gone after the sweep, the read one and the oversized one alike.
  EXPECT_EQ(records_in(records), (std::vector<std::string>{"123-00ff.record.tmp", "notes.txt"}));
}

TEST(DownloadRecord, NoRecordsFolderIsNothingToSweep) {
  TempDir dir;
  // Sweeping a records folder that does not exist neither fails nor creates it.
  sweep(dir.path / "missing");
  EXPECT_FALSE(fs::exists(dir.path / "missing"));
}

}  // namespace
}  // namespace webview::downloads

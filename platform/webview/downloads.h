// Downloads without a toolkit: when a finished download counts as whole, the
// order in which downloads get the save dialog, and the record of partial
// files that lets a later run remove what a killed one left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webview::downloads {

// ------------------------------------------------------------ whole or not

// What is known of a download once the engine says it has finished.
struct Outcome {
  bool engine_error = false;
  // The engine's count: the body's bytes after any content decoding.
  uint64_t received = 0;
  // The response's headers as they came (absent: not sent).
  std::optional<std::string> content_length;
  std::optional<std::string> content_encoding;
  std::optional<std::string> transfer_encoding;
  // The partial file's size; absent when it is missing or not a regular file.
  std::optional<uint64_t> on_disk;
};

// The length the response announced for the bytes the engine counts: its
// Content-Length, unless the body was content- or transfer-encoded (the
// length is then that of the encoded body, which the engine does not count)
// or the header does not hold one plain number.
std::optional<uint64_t> comparable_length(const Outcome& outcome);

// True when nothing says the file is short: no engine error, the file on
// disk holds what the engine counted, and that is the announced length when
// there is one to compare with.
bool complete(const Outcome& outcome);

// What the user is told when a download they placed did not arrive whole.
inline constexpr std::string_view kFailureTitle = "Download failed";
std::string failure_text(std::string_view file_name);

// ------------------------------------------------------------ save dialogs

// One save dialog at a time, and few downloads waiting for theirs: each one
// waiting keeps its response, and with it a connection of the engine's few
// per host, open until the user has chosen.
class DialogQueue {
 public:
  enum class Turn {
    Ask,     // show its dialog now
    Wait,    // its dialog comes when the one before it has been answered
    Refuse,  // cancel it now
  };

  explicit DialogQueue(size_t max_waiting = 1) : max_waiting_(max_waiting) {}

  Turn arrive(uint64_t id);
  // `id` wants no dialog any more (answered, or it ended first). Returns the
  // download whose dialog shows next, if any.
  std::optional<uint64_t> leave(uint64_t id);

  std::optional<uint64_t> asking() const { return asking_; }
  size_t waiting() const { return waiting_.size(); }

 private:
  size_t max_waiting_;
  std::optional<uint64_t> asking_;
  std::deque<uint64_t> waiting_;
};

// ------------------------------------------------------------ partial files

// A download grows in a folder of its own beside the chosen place, named
// after this mkdtemp(3) template; the engine writes the file named
// kPartialFile there, with a companion while the transfer runs.
inline constexpr std::string_view kPartialFolderTemplate = ".download-XXXXXX";
inline constexpr std::string_view kPartialFile = "download";

bool partial_folder_name(std::string_view name);

// Removes `folder` when it is plainly one of ours: a real folder (not a
// link) of the current user, named by the template, holding nothing but the
// partial file and its companion, each a regular file. Anything else at the
// path is left as it is. True when nothing of ours is left there.
bool remove_partial_folder(const std::filesystem::path& folder);

// The partial folders of this run's downloads in progress, kept in a file of
// its own under `records_folder` while the run lives, locked so that another
// run's sweep leaves it alone. Main thread only.
class Record {
 public:
  explicit Record(std::filesystem::path records_folder)
      : records_folder_(std::move(records_folder)) {}
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // Failures are dropped: a download goes on unrecorded.
  void add(const std::filesystem::path& folder);
  void remove(const std::filesystem::path& folder);
  // The end of the run: the file goes when it names nothing any more, and
  // the lock is let go either way.
  void close();
  const std::vector<std::string>& folders() const { return folders_; }

 private:
  bool open();
  void write();

  std::filesystem::path records_folder_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::vector<std::string> folders_;
};

inline constexpr std::string_view kRecordsFolder = "partial-downloads";
// Records larger than this are not ours (a run writes a few hundred bytes).
inline constexpr size_t kMaxRecordBytes = size_t{1} << 20;

// Removes the leftovers of runs that ended without cleaning up: every record
// under `records_folder` that no live run holds is read as untrusted input,
// each folder it names is removed by remove_partial_folder, and the record
// goes. Blocking file work: not for the main thread.
void sweep(const std::filesystem::path& records_folder);

}  // namespace webview::downloads

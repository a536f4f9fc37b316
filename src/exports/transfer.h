// Inside the export pipeline: the transfer record, its file and the guarded
// slot. Only src/exports/ and its tests include this.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/result.h"
#include "src/exports/exports.h"

namespace lumvane {

// Texts the page sees from more than one export command.
inline constexpr const char* kTransferUnavailable = "The file transfer is unavailable.";
inline constexpr const char* kTransferClosed = "The transfer is closed.";

// An owned file descriptor; empty when -1.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Closes the descriptor (empty afterwards); false when close(2) reported an
  // error, which on some file systems is the first news of lost data.
  bool close() noexcept;

 private:
  int fd_ = -1;
};

// One export in progress. Destroying it is releasing it: the file is closed
// and the temporary file deleted, so no way of ending a transfer can leave
// the file behind.
struct Transfer {
  std::string id;
  std::string name;
  std::filesystem::path temp_path;
  uint64_t received = 0;
  File file;  // empty once closed

  Transfer(std::string id, std::string name, std::filesystem::path temp_path, File file)
      : id(std::move(id)),
        name(std::move(name)),
        temp_path(std::move(temp_path)),
        file(std::move(file)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();
};

// The clock that names transfers: time since the Unix epoch, or an error
// when it cannot be read.
using TransferClock = base::Result<timespec> (*)();
base::Result<timespec> system_clock_now();

struct Exports::Slot {
  // Runs fn(std::unique_ptr<Transfer>&) under the lock. False when the
  // broken mark is set, or when fn left through an exception: that sets the
  // mark for the rest of the run and releases the transfer, which nothing
  // could reach any more.
  template <class F>
  bool with_transfer(F&& fn) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    try {
      fn(transfer_);
      return true;
    } catch (...) {
      broken_ = true;
      transfer_.reset();
      return false;
    }
  }

  bool broken() {
    std::lock_guard lock(mutex_);
    return broken_;
  }

  // Tests name transfers with a clock of their own.
  TransferClock clock = &system_clock_now;

 private:
  std::mutex mutex_;
  bool broken_ = false;
  std::unique_ptr<Transfer> transfer_;
};

// The id of a transfer begun at `since_epoch`: the decimal nanoseconds since
// the epoch; an error when the time lies before the epoch.
base::Result<std::string> transfer_id(timespec since_epoch);

// Checks a suggested file name.
bool valid_export_name(std::string_view name);

// A save dialog's answer (a path, or a "file:" URL on this machine) as a
// path; an error for anything else.
base::Result<std::filesystem::path> destination_path(const std::string& chosen);

// The start-up sweep, with the time it takes as "now".
void cleanup_at(webview::App& app, timespec now);

}  // namespace lumvane

/*
 * Runs one file export at a time from a workspace page into a temporary file in the cache's
 * exports folder. Every command first checks that the calling page is a workspace page. It then
 * works on the shared transfer slot inside with_transfer, which reports whether its callback ran.
 * Begin creates the slot's Transfer, chunk appends bytes strictly in order, and cancel or reset
 * drop it. Dropping a Transfer closes its descriptor and unlinks its temporary file.
 */
#include "src/exports/exports.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/url/url.h"
#include "platform/webview/file_name.h"
#include "src/app_url/url_tests.h"
#include "src/exports/transfer.h"

namespace lumvane {
namespace {

constexpr const char* kWrongCaller = "Open files from your Lumvane workspace.";
constexpr const char* kBusy = "Finish or cancel the current file first.";
constexpr const char* kNoStorage = "Device storage is unavailable.";
constexpr const char* kBadName = "Choose a valid file name.";
constexpr const char* kNoFolder = "The temporary export folder is unavailable.";
constexpr const char* kNoClock = "The device clock is unavailable.";
constexpr const char* kNotPrepared = "The export could not be prepared.";
constexpr const char* kExpired = "The file transfer has expired.";
constexpr const char* kIncomplete = "The file transfer is incomplete. Try again.";
constexpr const char* kTooLarge = "The file size cannot be represented on this device.";
constexpr const char* kWriteFailed = "The device could not prepare the complete file.";

// The page's chunk size; a larger chunk means the page and we disagree.
constexpr size_t kMaxChunk = 64 * 1024;

// write(2) until every byte is out; short writes continue where they stopped.
bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of zero bytes makes no progress, so returning here stops the loop from spinning.
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

base::Result<std::string> begin_locked(webview::App& app, TransferClock clock,
                                       std::unique_ptr<Transfer>& slot, const std::string& name) {
  if (slot) return base::err(kBusy);
  auto cache = app.app_cache_dir();
  if (!cache) return base::err(kNoStorage);
  std::filesystem::path folder = *cache / "exports";
  if (!valid_export_name(name)) return base::err(kBadName);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // mkdir(…, 0777) for each missing level
  if (ec) return base::err(kNoFolder);
  auto now = clock();
  if (!now) return base::err(kNoClock);
  // The id is the clock in nanoseconds, so the name matches cleanup's digits-then-.part test;
  // O_EXCL makes a clash with an existing file fail instead of reusing that file.
  auto id = transfer_id(*now);
  if (!id) return base::err(kNoClock);
  std::filesystem::path temp_path = folder / (*id + ".part");
  int fd;
  do {
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::err(kNotPrepared);
  slot = std::make_unique<Transfer>(*id, name, std::move(temp_path), File(fd));
  return std::move(*id);
}

base::Result<void> chunk_locked(std::unique_ptr<Transfer>& slot, const std::string& id,
                                uint64_t offset, std::span<const uint8_t> bytes) {
  if (!slot || slot->id != id) return base::err(kExpired);
  Transfer& transfer = *slot;
  // Chunks must arrive exactly in order: the offset must equal the bytes already received. After
  // chunks of 65536 and 100 bytes the next offset is 65636, and a repeated or skipped chunk is
  // refused without writing.
  if (bytes.size() > kMaxChunk || offset != transfer.received) return base::err(kIncomplete);
  uint64_t end;
  // An end that would wrap past 2^64 is refused before anything is written.
  if (__builtin_add_overflow(offset, static_cast<uint64_t>(bytes.size()), &end))
    return base::err(kTooLarge);
  if (!transfer.file) return base::err(kTransferClosed);
  // Straight to the file: a failed write keeps `received`, so whatever part
  // of it reached the file makes the save's byte count disagree later.
  if (!write_all(transfer.file.get(), bytes)) return base::err(kWriteFailed);
  transfer.received = end;
  return {};
}

}  // namespace

// A second close returns true, because the descriptor is marked closed before the result is
// judged.
bool File::close() noexcept {
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close(2) fails, EINTR included:
  // never retry.
  int result = ::close(fd_);
  fd_ = -1;
  return result == 0 || errno == EINTR;
}

// Closes the descriptor, then removes the temporary file by its path; neither result is checked,
// so destroying a transfer never reports a failure.
Transfer::~Transfer() {
  file.close();
  ::unlink(temp_path.c_str());
}

base::Result<timespec> system_clock_now() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return base::err("clock_gettime failed");
  return now;
}

// For 12 s and 345 ns, nanos is "345", padded with six zeros to nine digits, which gives
// "12000000345", equal to 12 × 10^9 + 345. With zero seconds only the nanosecond digits are
// written, so the id has no leading zeros.
base::Result<std::string> transfer_id(timespec t) {
  if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= 1'000'000'000)
    return base::err("the clock lies before the epoch");
  // seconds × 10^9 + nanoseconds, written out: the nanoseconds are the last
  // nine digits, so no 128-bit arithmetic is needed for the decimal form.
  auto nanos = std::to_string(t.tv_nsec);
  if (t.tv_sec == 0) return nanos;
  return std::to_string(t.tv_sec) + std::string(9 - nanos.size(), '0') + nanos;
}

bool valid_export_name(std::string_view name) {
  // The rule of every name the save dialog offers.
  return webview::valid_file_name(name);
}

Exports::Exports() : slot_(std::make_unique<Slot>()) {}
Exports::~Exports() = default;

// Drops any transfer, which deletes its temporary file; whether with_transfer ran is not checked.
void Exports::reset() {
  (void)slot_->with_transfer([](std::unique_ptr<Transfer>& slot) { slot.reset(); });
}

base::Result<void> check_caller(webview::WebView& webview) {
  // The page alone: the web view's label is not looked at.
  auto page = webview.url();
  if (!page || !workspace_page(*page)) return base::err(kWrongCaller);
  return {};
}

base::Result<std::string> export_begin(webview::WebView& webview, Exports& state,
                                       const std::string& name) {
  if (auto caller = check_caller(webview); !caller) return std::move(caller).take_error();
  auto& guarded = state.slot();
  // The result starts as unavailable and is replaced only if the callback runs; the ran flag gives
  // that same error when it does not.
  base::Result<std::string> result = base::err(kTransferUnavailable);
  bool ran = guarded.with_transfer([&](std::unique_ptr<Transfer>& slot) {
    result = begin_locked(webview.app(), guarded.clock, slot, name);
  });
  if (!ran) return base::err(kTransferUnavailable);
  return result;
}

base::Result<void> export_chunk(webview::WebView& webview, Exports& state, const std::string& id,
                                uint64_t offset, std::span<const uint8_t> bytes) {
  if (auto caller = check_caller(webview); !caller) return caller;
  base::Result<void> result;
  bool ran = state.slot().with_transfer(
      [&](std::unique_ptr<Transfer>& slot) { result = chunk_locked(slot, id, offset, bytes); });
  if (!ran) return base::err(kTransferUnavailable);
  return result;
}

base::Result<void> export_cancel(webview::WebView& webview, Exports& state, const std::string& id) {
  // Cancelling an id that is not current succeeds and leaves the current transfer alone.
  if (auto caller = check_caller(webview); !caller) return caller;
  bool ran = state.slot().with_transfer([&](std::unique_ptr<Transfer>& slot) {
    if (slot && slot->id == id) slot.reset();
  });
  if (!ran) return base::err(kTransferUnavailable);
  return {};
}

}  // namespace lumvane

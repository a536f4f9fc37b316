// Saving a finished transfer: the dialog and the copy run as a blocking job,
// so the main thread stays free to show the dialog.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/url/percent.h"
#include "platform/url/url.h"
#include "src/exports/exports.h"
#include "src/exports/transfer.h"

namespace lumvane {
namespace {

constexpr const char* kNotComplete = "The original file is not complete. Try again.";
constexpr const char* kInterrupted = "The file save was interrupted.";
constexpr const char* kNotWritable = "The selected destination is not writable.";
constexpr const char* kNoOriginal = "The prepared original is unavailable.";
constexpr const char* kCopyFailed =
    "The file could not be saved completely. Choose a destination and try again.";
constexpr const char* kCountMismatch = "The file was not saved completely. Try again.";

using Done = std::function<void(base::Result<bool>)>;

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies from the current position of `from` to its end; the bytes copied.
// The kernel copies in place where both ends allow it; devices, pipes and
// some file-system pairs fall back to plain reads and writes.
base::Result<uint64_t> copy_to_end(int from, int to) {
  uint64_t total = 0;
  bool in_kernel = true;
  while (in_kernel) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
    if (n > 0) {
      total += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return total;
    switch (errno) {
      case EINTR:
        continue;
      case EXDEV:
      case EINVAL:
      case ENOSYS:
      case EOPNOTSUPP:
      case EBADF:
      case ETXTBSY:
        in_kernel = false;
        break;
      default:
        return base::err("copy failed");
    }
  }
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::err("read failed");
    }
    if (n == 0) return total;
    if (!write_all(to, buffer.data(), static_cast<size_t>(n))) return base::err("write failed");
    total += static_cast<uint64_t>(n);
  }
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Owns a transfer taken for saving. Whatever becomes of the job (it runs,
// it throws, or the run time drops it unrun) the transfer is released and
// `done` is answered exactly once.
class SaveJob {
 public:
  SaveJob(webview::App& app, std::unique_ptr<Transfer> transfer, Done done)
      : app_(&app), transfer_(std::move(transfer)), done_(std::move(done)) {}
  SaveJob(const SaveJob&) = delete;
  SaveJob& operator=(const SaveJob&) = delete;
  ~SaveJob() {
    if (!ended_) end(base::err(kInterrupted));
  }

  void run() noexcept {
    base::Result<bool> result = base::err(kInterrupted);
    try {
      result = save();
    } catch (...) {
      result = base::err(kInterrupted);
    }
    end(std::move(result));
  }

 private:
  base::Result<bool> save() {
    Transfer& transfer = *transfer_;
    if (!transfer.file) return base::err(kTransferClosed);
    transfer.file.close();

    auto answer = app_->save_dialog(transfer.name);
    if (!answer) return base::err(kInterrupted);  // the event loop has gone
    if (!answer->has_value()) return false;

    auto path = destination_path(**answer);
    if (!path) return base::err(kNotWritable);
    File destination(open_retrying(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!destination) return base::err(kNotWritable);

    File original(open_retrying(transfer.temp_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!original) return base::err(kNoOriginal);

    auto copied = copy_to_end(original.get(), destination.get());
    if (!copied) return base::err(kCopyFailed);
    if (*copied != transfer.received) return base::err(kCountMismatch);
    original.close();
    // Some file systems report lost writes only here; that is no success.
    if (!destination.close()) return base::err(kCopyFailed);
    return true;
  }

  void end(base::Result<bool> result) noexcept {
    ended_ = true;
    transfer_.reset();
    app_ = nullptr;
    try {
      done_(std::move(result));
    } catch (...) {
    }
  }

  webview::App* app_;
  std::unique_ptr<Transfer> transfer_;
  Done done_;
  bool ended_ = false;
};

}  // namespace

base::Result<std::filesystem::path> destination_path(const std::string& chosen) {
  if (chosen.find('\0') != std::string::npos) return base::err("not a path");
  if (!chosen.empty() && chosen.front() == '/') return std::filesystem::path(chosen);
  auto parsed = url::Url::parse(chosen);
  if (!parsed || parsed->scheme() != "file") return base::err("not a file address");
  if (!parsed->hostname().empty() && parsed->hostname() != "localhost")
    return base::err("a file address of another machine");
  std::string path = url::percent_decode(parsed->pathname());
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
    return base::err("not a path");
  return std::filesystem::path(std::move(path));
}

void export_finish(std::shared_ptr<webview::WebView> webview, Exports& state, std::string id,
                   uint64_t size, std::function<void(base::Result<bool>)> done) {
  if (auto caller = check_caller(*webview); !caller) {
    done(std::move(caller).take_error());
    return;
  }
  std::unique_ptr<Transfer> taken;
  bool ran = state.slot().with_transfer([&](std::unique_ptr<Transfer>& slot) {
    if (slot && slot->id == id && slot->received == size) taken = std::move(slot);
  });
  if (!ran) {
    done(base::err(kTransferUnavailable));
    return;
  }
  if (!taken) {
    done(base::err(kNotComplete));
    return;
  }
  webview::App& app = webview->app();
  auto job = std::make_shared<SaveJob>(app, std::move(taken), std::move(done));
  app.spawn_blocking([job] { job->run(); });
}

}  // namespace lumvane

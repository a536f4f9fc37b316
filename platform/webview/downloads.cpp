#include "platform/webview/downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>

#include "platform/webview/file_name.h"

namespace webview::downloads {

namespace fs = std::filesystem;

// ------------------------------------------------------------ whole or not
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_identity(std::string_view coding) {
  coding = trimmed(coding);
  if (coding.empty()) return true;
  constexpr std::string_view kIdentity = "identity";
  return std::equal(coding.begin(), coding.end(), kIdentity.begin(), kIdentity.end(),
                    [](char a, char b) { return (a | 0x20) == b; });
}

std::optional<uint64_t> plain_number(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<uint64_t> comparable_length(const Outcome& outcome) {
  if (outcome.transfer_encoding && !is_identity(*outcome.transfer_encoding)) return std::nullopt;
  if (outcome.content_encoding && !is_identity(*outcome.content_encoding)) return std::nullopt;
  if (!outcome.content_length) return std::nullopt;
  // Repeated headers arrive joined by commas; the same number repeated is
  // still that number, anything else is none.
  std::optional<uint64_t> length;
  std::string_view rest = *outcome.content_length;
  for (;;) {
    size_t comma = rest.find(',');
    auto number = plain_number(rest.substr(0, comma));
    if (!number || (length && *length != *number)) return std::nullopt;
    length = number;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return length;
}

bool complete(const Outcome& outcome) {
  if (outcome.engine_error) return false;
  if (!outcome.on_disk || *outcome.on_disk != outcome.received) return false;
  auto announced = comparable_length(outcome);
  return !announced || *announced == outcome.received;
}

std::string failure_text(std::string_view file_name) {
  return "\xE2\x80\x9C" + displayable_file_name(file_name) +
         "\xE2\x80\x9D could not be downloaded.";
}

// ------------------------------------------------------------ save dialogs
DialogQueue::Turn DialogQueue::arrive(uint64_t id) {
  if (!asking_) {
    asking_ = id;
    return Turn::Ask;
  }
  if (waiting_.size() < max_waiting_) {
    waiting_.push_back(id);
    return Turn::Wait;
  }
  return Turn::Refuse;
}

std::optional<uint64_t> DialogQueue::leave(uint64_t id) {
  if (asking_ != id) {
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), id), waiting_.end());
    return std::nullopt;
  }
  asking_.reset();
  if (waiting_.empty()) return std::nullopt;
  asking_ = waiting_.front();
  waiting_.pop_front();
  return asking_;
}

// ------------------------------------------------------------ partial files
namespace {

constexpr std::string_view kCompanionSuffix = ".wkdownload";
constexpr std::string_view kRecordSuffix = ".record";

bool mkdtemp_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The files the engine leaves in a partial folder: the file itself, and
// while the transfer runs the file it grows in.
bool partial_file_name(std::string_view name) {
  if (name == kPartialFile) return true;
  return name.size() == kPartialFile.size() + kCompanionSuffix.size() &&
         name.starts_with(kPartialFile) && name.ends_with(kCompanionSuffix);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  explicit operator bool() const { return fd >= 0; }
};

// Gone, or never there: nothing to remove.
bool absent(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

bool partial_folder_name(std::string_view name) {
  constexpr std::string_view prefix =
      kPartialFolderTemplate.substr(0, kPartialFolderTemplate.size() - 6);
  if (name.size() != kPartialFolderTemplate.size() || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(), mkdtemp_letter);
}

bool remove_partial_folder(const fs::path& folder) {
  // Ours are absolute, as the save dialog gives them.
  if (!folder.is_absolute() || !partial_folder_name(folder.filename().native())) return true;
  Fd parent(::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return absent(errno);
  const std::string name = folder.filename().native();
  // Never through a link: whatever a link points at is not ours.
  Fd inside(::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!inside) return absent(errno) || errno == ELOOP;
  struct stat info {};
  if (::fstat(inside.fd, &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return true;

  std::vector<std::string> ours;
  {
    int listed = ::dup(inside.fd);
    if (listed < 0) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), &::closedir);
    if (!dir) {
      ::close(listed);
      return false;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
      std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      // Anything else in it makes it someone's folder, not a partial one.
      if (!partial_file_name(entry_name)) return true;
      struct stat file {};
      if (::fstatat(inside.fd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) return false;
      if (!S_ISREG(file.st_mode)) return true;
      ours.emplace_back(entry_name);
    }
  }
  for (const std::string& file : ours)
    if (::unlinkat(inside.fd, file.c_str(), 0) != 0 && errno != ENOENT) return false;
  // Only an empty folder goes: whatever appeared meanwhile keeps it.
  if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) != 0) return absent(errno);
  return true;
}

// ------------------------------------------------------------ the record
namespace {

bool record_file_name(std::string_view name) {
  if (!name.ends_with(kRecordSuffix) || name.size() == kRecordSuffix.size()) return false;
  name.remove_suffix(kRecordSuffix.size());
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
  });
}

bool write_all_at_start(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

std::optional<std::string> read_bounded(int fd) {
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    if (text.size() + static_cast<size_t>(n) > kMaxRecordBytes) return std::nullopt;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Each entry ends with a NUL, which no path holds; a last entry without one
// was cut by the end of its run and is not read.
std::vector<std::string> entries(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    if (end > start) out.push_back(text.substr(start, end - start));
  return out;
}

std::string joined(const std::vector<std::string>& folders) {
  std::string text;
  for (const std::string& folder : folders) {
    text += folder;
    text += '\0';
  }
  return text;
}

}  // namespace

Record::~Record() { close(); }

void Record::close() {
  if (fd_ < 0) return;
  // Every folder it named is gone: nothing left for a sweep.
  if (folders_.empty()) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

bool Record::open() {
  if (fd_ >= 0) return true;
  std::error_code ec;
  fs::create_directories(records_folder_, ec);
  if (ec) return false;
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    fs::path path = records_folder_ / (std::to_string(::getpid()) + "-" + suffix + ".record");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // Held for the life of the run: a sweep of another run passes it by. A
    // sweep that took the new file before the lock has removed it: start over.
    struct stat held {
    }, named{};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 ||
        ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    path_ = std::move(path);
    return true;
  }
  return false;
}

void Record::write() {
  if (!open()) return;
  (void)write_all_at_start(fd_, joined(folders_));
}

void Record::add(const fs::path& folder) {
  folders_.push_back(folder.native());
  write();
}

void Record::remove(const fs::path& folder) {
  auto found = std::find(folders_.begin(), folders_.end(), folder.native());
  if (found == folders_.end()) return;
  folders_.erase(found);
  if (fd_ >= 0) write();
}

void sweep(const fs::path& records_folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(records_folder.c_str()), &::closedir);
  if (!dir) return;
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!record_file_name(entry->d_name)) continue;
    Fd record(::openat(dir_fd, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!record) continue;
    struct stat info {};
    if (::fstat(record.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
      continue;
    // A run that still holds its record is alive: its downloads are under way.
    if (::flock(record.fd, LOCK_EX | LOCK_NB) != 0) continue;
    auto text = read_bounded(record.fd);
    std::vector<std::string> left;
    if (text)
      for (std::string& folder : entries(*text))
        if (!remove_partial_folder(folder)) left.push_back(std::move(folder));
    // What could not be removed now is tried again by the next run's sweep.
    if (left.empty() || !write_all_at_start(record.fd, joined(left)))
      ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

}  // namespace webview::downloads

// Temporary files of transfers that never ended (the application stopped
// mid-transfer, or a delete failed) go once they are a day old.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "src/exports/exports.h"
#include "src/exports/transfer.h"

namespace lumvane {
namespace {

constexpr int64_t kStaleAfterSeconds = 86'400;  // more than this many whole seconds

// "<digits>.part", byte for byte: anything else in the folder is not ours.
bool temp_file_name(std::string_view name) {
  size_t dot = name.rfind('.');
  // A name whose only full stop leads it has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  if (name.substr(dot + 1) != "part") return false;
  std::string_view stem = name.substr(0, dot);
  for (char c : stem)
    if (c < '0' || c > '9') return false;
  return !stem.empty();
}

// Whole seconds from `then` to `now`, fractions dropped; nothing when `then`
// lies in the future.
std::optional<int64_t> whole_seconds_since(timespec then, timespec now) {
  __extension__ using Wide = __int128;
  Wide elapsed = (Wide(now.tv_sec) - then.tv_sec) * 1'000'000'000 + (now.tv_nsec - then.tv_nsec);
  if (elapsed < 0) return std::nullopt;
  Wide seconds = elapsed / 1'000'000'000;
  if (seconds > INT64_MAX) return INT64_MAX;
  return static_cast<int64_t>(seconds);
}

}  // namespace

void cleanup(webview::App& app) {
  auto now = system_clock_now();
  if (!now) return;
  cleanup_at(app, *now);
}

void cleanup_at(webview::App& app, timespec now) {
  auto cache = app.app_cache_dir();
  if (!cache) return;
  std::filesystem::path folder = *cache / "exports";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return;
  int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const char* name = entry->d_name;
    if (!temp_file_name(name)) continue;
    // A link is judged, and removed, by itself; its target is not ours.
    struct stat info;
    if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto age = whole_seconds_since(info.st_mtim, now);
    if (!age || *age <= kStaleAfterSeconds) continue;
    // As a file only: a folder of that name fails here and stays.
    (void)::unlinkat(dir_fd, name, 0);
  }
}

}  // namespace lumvane

#include "platform/http/probe.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/marks.h"
#include "platform/http/probe_wire.h"

extern char** environ;

namespace http {
namespace {

// Past the time-out, what a helper may take to say so before it is ended.
constexpr std::chrono::seconds kGrace{2};

bool same(const ProbeOptions& a, const ProbeOptions& b) {
  return a.timeout == b.timeout && a.max_redirects == b.max_redirects && a.ca_file == b.ca_file &&
         a.helper == b.helper;
}

// One helper process and our end of the socket pair that is its standard
// input and output. Ended (killed if need be, and reaped) when let go.
class Helper {
 public:
  Helper() = default;
  Helper(pid_t pid, int fd, ProbeOptions options)
      : pid_(pid), fd_(fd), options_(std::move(options)) {}
  Helper(Helper&& other) noexcept { *this = std::move(other); }
  Helper& operator=(Helper&& other) noexcept {
    if (this != &other) {
      end();
      pid_ = std::exchange(other.pid_, -1);
      fd_ = std::exchange(other.fd_, -1);
      options_ = std::move(other.options_);
    }
    return *this;
  }
  ~Helper() { end(); }

  bool started_with(const ProbeOptions& options) const {
    return pid_ > 0 && same(options_, options);
  }
  // Still there to take a request: not yet ended, nothing said yet (a
  // helper waiting for its address has nothing to say).
  bool alive() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
      pid_ = -1;  // reaped, or not ours to wait for
      return false;
    }
    struct pollfd p {
      fd_, POLLIN, 0
    };
    return ::poll(&p, 1, 0) == 0;
  }
  int fd() const { return fd_; }

  void end() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  ProbeOptions options_;
};

base::Result<Helper> start_helper(const ProbeOptions& options) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return base::err(std::string("no socket for the probe helper: ") + std::strerror(errno));
  std::string helper = options.helper.string();
  std::string timeout = std::to_string(options.timeout.count());
  std::string redirects = std::to_string(options.max_redirects);
  std::string ca_file = options.ca_file ? options.ca_file->string() : std::string();
  std::vector<char*> argv{helper.data(), timeout.data(), redirects.data()};
  if (options.ca_file) argv.push_back(ca_file.data());
  argv.push_back(nullptr);

  // Its input and output are the helper's end of the pair, its errors ours;
  // nothing else of ours is open in it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // Default signal handling in the helper, whatever this process ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (rc != 0) {
    ::close(pair[0]);
    return base::err("the probe helper " + helper + " could not start: " + std::strerror(rc));
  }
  return Helper(pid, pair[0], options);
}

// The helper started early for the next request, if any.
std::mutex g_prepared_mutex;
Helper* g_prepared = nullptr;

Helper take_prepared(const ProbeOptions& options) {
  std::lock_guard lock(g_prepared_mutex);
  if (!g_prepared || !g_prepared->started_with(options)) return Helper();
  Helper taken = std::move(*g_prepared);
  delete std::exchange(g_prepared, nullptr);
  return taken;
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The helper's answer line, waiting until `deadline` at most.
base::Result<std::string> read_answer(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char buffer[512];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return base::err("the probe helper did not answer in time");
    struct pollfd p {
      fd, POLLIN, 0
    };
    int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return base::err(std::string("poll: ") + std::strerror(errno));
    if (ready == 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::err("the probe helper ended without an answer");
    std::string_view got(buffer, static_cast<size_t>(n));
    size_t end = got.find('\n');
    line.append(got.substr(0, end));
    if (line.size() > wire::kMaxAnswer) return base::err("the probe helper's answer is too long");
    if (end != std::string_view::npos) return line;
  }
}

}  // namespace

struct ProbeClient::Impl {
  ProbeOptions options;
};

ProbeClient::ProbeClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProbeClient::ProbeClient(ProbeClient&&) noexcept = default;
ProbeClient& ProbeClient::operator=(ProbeClient&&) noexcept = default;
ProbeClient::~ProbeClient() = default;

base::Result<ProbeClient> ProbeClient::build(ProbeOptions options) {
  if (options.timeout.count() <= 0) return base::err("the time-out must be positive");
  if (options.max_redirects < 0) return base::err("the redirect limit must not be negative");
  if (options.helper.empty() || ::access(options.helper.c_str(), X_OK) != 0)
    return base::err("the probe helper " + options.helper.string() + " cannot be run");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  return ProbeClient(std::move(impl));
}

void ProbeClient::prepare(ProbeOptions options) {
  if (options.timeout.count() <= 0 || options.max_redirects < 0 || options.helper.empty()) return;
  std::lock_guard lock(g_prepared_mutex);
  if (g_prepared && g_prepared->started_with(options) && g_prepared->alive()) return;
  auto started = start_helper(options);
  // No helper now: the request starts one itself, and says what is wrong.
  if (!started) return;
  if (g_prepared)
    *g_prepared = std::move(*started);
  else
    g_prepared = new Helper(std::move(*started));
}

base::Result<int> ProbeClient::get_status(const std::string& url) {
  const ProbeOptions& options = impl_->options;
  if (url.empty() || url.size() > wire::kMaxAddress ||
      url.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
    return base::err("the address cannot be sent to the probe helper");
  Helper helper = take_prepared(options);
  if (!helper.alive()) {
    auto started = start_helper(options);
    if (!started) return std::move(started).take_error();
    helper = std::move(*started);
  }

  auto started = base::MarkClock::now();
  base::mark("probe started", started);
  auto deadline = std::chrono::steady_clock::now() + options.timeout + kGrace;
  // A helper that could not get ready has said why and gone: its answer is
  // read all the same.
  (void)send_all(helper.fd(), url + "\n");
  auto line = read_answer(helper.fd(), deadline);
  // Its work is done or overdue either way.
  helper.end();
  if (!line) return std::move(line).take_error();
  auto answer = wire::parse_answer(*line);
  if (!answer) return base::err("the probe helper's answer cannot be read");
  if (!answer->status) return base::err(answer->error);
  if (base::marks_routed()) {
    if (answer->connected_us > 0)
      base::mark("probe connected", started + std::chrono::microseconds(answer->connected_us));
    if (answer->secured_us > 0)
      base::mark("probe TLS done", started + std::chrono::microseconds(answer->secured_us));
    base::mark("probe answered");
  }
  return *answer->status;
}

}  // namespace http

#include "src/shell/open_workspace.h"

#include <unistd.h>

#include <atomic>

#include "platform/base/marks.h"
#include "src/app_url/url_tests.h"
#include "src/shell/shell.h"

namespace lumvane {
namespace {

class CurlProbe final : public WorkspaceProbe {
 public:
  explicit CurlProbe(http::ProbeClient client) : client_(std::move(client)) {}
  base::Result<int> get_status(const std::string& url) override { return client_.get_status(url); }

 private:
  http::ProbeClient client_;
};

std::atomic<ProbeFactory> g_factory{http_probe};

}  // namespace

base::Result<std::unique_ptr<WorkspaceProbe>> http_probe(const http::ProbeOptions& options) {
  auto client = http::ProbeClient::build(options);
  if (!client) return std::move(client).take_error();
  return std::unique_ptr<WorkspaceProbe>(std::make_unique<CurlProbe>(std::move(*client)));
}

ProbeFactory set_probe_factory(ProbeFactory factory) { return g_factory.exchange(factory); }

std::filesystem::path probe_helper_path() {
  // Found once: the executable does not move while it runs.
  static const std::filesystem::path found = [] {
    constexpr const char* kName = "lumvane-probe";
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // No guess: a bare name would be looked for in whatever folder the
    // client was started from. No helper is "could not prepare".
    if (error) return std::filesystem::path();
    std::filesystem::path beside = self.parent_path() / kName;
    std::filesystem::path installed = self.parent_path().parent_path() / "libexec/lumvane" / kName;
    return ::access(beside.c_str(), X_OK) != 0 && ::access(installed.c_str(), X_OK) == 0 ? installed
                                                                                         : beside;
  }();
  return found;
}

http::ProbeOptions workspace_probe_options() {
  http::ProbeOptions options;
  options.timeout = std::chrono::seconds(15);
  options.max_redirects = 3;
  options.helper = probe_helper_path();
  return options;
}

void prepare_workspace_probe() { http::ProbeClient::prepare(workspace_probe_options()); }

namespace {

// After the caller test: one probe of the application URL, then the navigation.
base::Result<void> probe_and_open(webview::WebView& webview) {
  // A new client per call: no connection is reused from an earlier attempt.
  auto probe = g_factory.load()(workspace_probe_options());
  if (!probe) return base::err("Lumvane could not prepare a connection.");
  auto status = (*probe)->get_status(app_url_text());
  if (!status)
    return base::err("Lumvane could not connect. Check your internet connection and try again.");
  // Anything but a server error means the workspace is there to be shown.
  if (*status >= 500 && *status <= 599)
    return base::err(
        "Lumvane is temporarily unavailable. Your saved work is safe. Try again shortly.");

  if (!webview.navigate(app_url().href()))
    return base::err("The workspace could not be opened. Try again.");
  base::mark("navigation requested");
  return base::ok();
}

}  // namespace

void open_workspace(std::shared_ptr<webview::WebView> webview,
                    std::function<void(base::Result<void>)> done) {
  base::mark("open_workspace called");
  // Read once: if the page changes while the probe runs, the hand-over still
  // goes ahead for the page that asked.
  auto page = webview->url();
  if (!page) return done(base::err("The connection screen is unavailable."));
  // The launcher's page, in whichever window.
  if (!local_launcher(*page))
    return done(base::err("Open the workspace from the connection screen."));

  // The probe may wait on the network for its whole 15 s. On the workers it
  // would hold a thread that every other asynchronous command needs, so a
  // few launchers reloading against a silent host could hold a confirmed
  // close for that long; the blocking pool grows instead.
  webview::App& app = webview->app();
  app.spawn_blocking(
      [webview = std::move(webview), done = std::move(done)] { done(probe_and_open(*webview)); });
}

}  // namespace lumvane

// An in-memory window shell for unit tests of product code. Deterministic:
// tasks, blocking jobs and posted main-thread work queue up and run when the
// test calls pump(). Every window operation can be made to fail.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/webview/app.h"
#include "platform/webview/app_core.h"
#include "platform/webview/builder.h"
#include "platform/webview/config.h"
#include "platform/webview/invoke.h"
#include "platform/webview/menu.h"

namespace webview::fake {

class FakeApp;
class FakeWindow;

// The end of a page's request to the bridge, as the page would see it.
struct Answer {
  bool settled = false;
  bool ok = false;  // the call resolved
  Json value;       // what it resolved or rejected with
  // Finished with the engine's own failure: no answer of ours at all.
  bool network_error = false;
  // The answer as it went to the engine.
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::string body;
};

// A request of a page to the bridge, as the engine hands it over.
struct PageRequest {
  std::string command;  // put into the bridge's address
  std::string body;
  std::string content_type = "application/json";
  std::string method = "POST";
  std::optional<std::string> origin;  // default: the calling web view's page origin
  bool no_origin = false;             // no Origin header at all
  std::optional<std::string> key;     // default: the run's invoke key
  bool no_key = false;                // no key header at all
  std::optional<std::string> url;     // default: the bridge's address of `command`
};

// A request whose body arrives piece by piece, as the engine delivers it.
class Upload {
 public:
  Upload(FakeApp& app, std::optional<uint64_t> id, std::shared_ptr<Answer> answer)
      : app_(app), id_(id), answer_(std::move(answer)) {}
  // The next piece; false once the bridge stopped reading (or never began).
  bool send(std::string_view piece);
  void end();   // the whole body is there
  void fail();  // the body could not be read
  const std::shared_ptr<Answer>& answer() const { return answer_; }

 private:
  FakeApp& app_;
  std::optional<uint64_t> id_;
  std::shared_ptr<Answer> answer_;
};

class FakeWebView : public WebView {
 public:
  FakeWebView(FakeApp& app, std::string label) : app_(app), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  std::shared_ptr<Window> window() override;
  App& app() override;
  Result<void> eval(std::string script) override;
  Result<void> navigate(std::string url) override;
  Result<void> print() override;

  // Scriptable state.
  std::optional<std::string> current_url;  // nullopt: the address cannot be read
  // The Origin its page's bridge calls carry; nullopt: the origin of
  // current_url (its scheme, host and port), "null" when it has none.
  std::optional<std::string> origin;
  std::vector<std::string> evaluated;
  std::vector<std::string> navigations;
  std::vector<std::string> engine_actions;  // context items the engine did itself
  int prints = 0;
  std::set<std::string> failing;  // "url", "eval", "navigate", "print"
  WindowBuilder hooks;            // the handlers the builder attached

  std::weak_ptr<FakeWindow> window_;

 protected:
  Result<std::string> url_text() override;

 private:
  FakeApp& app_;
  std::string label_;
};

class FakeWindow : public Window {
 public:
  FakeWindow(FakeApp& app, std::string label) : app_(app), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  App& app() override;
  std::shared_ptr<WebView> webview() override { return webview_; }

  Result<bool> is_focused() override { return query("is_focused", focused); }
  Result<bool> is_fullscreen() override { return query("is_fullscreen", fullscreen); }
  Result<bool> is_maximized() override { return query("is_maximized", maximized); }
  Result<bool> is_minimized() override { return query("is_minimized", minimized); }
  Result<bool> is_visible() override { return query("is_visible", visible); }
  Result<bool> is_decorated() override { return query("is_decorated", decorated); }
  Result<bool> is_resizable() override { return query("is_resizable", resizable); }
  Result<double> scale_factor() override { return query("scale_factor", scale); }
  Result<Size> inner_size() override { return query("inner_size", size); }
  Result<Position> outer_position() override { return query("outer_position", position); }

  Result<void> set_fullscreen(bool on) override;
  Result<void> set_decorations(bool on) override;
  Result<void> set_inner_size(Size s) override;
  Result<void> set_outer_position(Position p) override;
  Result<void> maximize() override;
  Result<void> minimize() override;
  Result<void> show() override;
  Result<void> set_focus() override;
  // Posts a close request; pump() delivers it like the user's close button.
  Result<void> close() override;

  // Scriptable state.
  bool focused = false, fullscreen = false, maximized = false, minimized = false, visible = true,
       decorated = true, resizable = true;
  double scale = 1.0;
  Size size{1380, 900};
  Position position{0, 0};
  std::set<std::string> failing;   // names of the operations above that fail
  std::vector<std::string> calls;  // setters called, in order ("maximize", "set_inner_size", …)
  int close_calls = 0;
  bool destroyed = false;

  std::shared_ptr<FakeWebView> webview_;

 private:
  template <class T>
  Result<T> query(const char* name, const T& value) {
    if (failing.count(name)) return base::err(std::string(name) + " failed");
    return value;
  }
  Result<void> act(const char* name);

  FakeApp& app_;
  std::string label_;
};

class FakeApp : public AppCore {
 public:
  explicit FakeApp(Context context = {});
  // Takes the builder's plugins, state and handlers, as an application would.
  FakeApp(Builder builder, Context context);
  ~FakeApp() override;

  // --- App
  Result<std::shared_ptr<Window>> build_window(WindowBuilder builder) override;
  Result<void> set_menu(MenuBar menu) override;
  Result<std::vector<Monitor>> monitors() override;
  void request_exit(int code) override;
  Result<std::filesystem::path> app_cache_dir() override;
  Result<std::filesystem::path> app_config_dir() override;
  Result<std::optional<std::string>> save_dialog(const std::string& suggested_name) override;
  void message_box(const std::string& title, const std::string& text) override;
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> job) override;
  Result<void> run_on_main(std::function<void()> fn) override;

  // --- test controls
  template <class T>
  void manage(std::shared_ptr<T> value) {
    parts().states->manage<T>(std::move(value));
  }

  // A web-view window whose web view shows `url` (nullopt: unreadable).
  std::shared_ptr<FakeWindow> add_window(std::string label, std::optional<std::string> url);
  std::shared_ptr<FakeWindow> window(std::string_view label);

  // Runs queued tasks, jobs and posted main-thread work until none is left.
  // Work may be queued from any thread; it runs on the thread that pumps.
  void pump();
  size_t pending() const;
  // Drops queued work without running it (a run time that shut down).
  void discard_pending();

  // Runs the plugins' set-up steps, then what the event loop does when it
  // is ready (AppCore::ready).
  Result<void> start();
  // The user's close button on a window (AppCore::close_requested): returns
  // whether the window went. The exit request that the last window raises
  // is posted: pump() delivers it.
  bool user_close(FakeWindow& window) { return close_requested(window); }
  // raise_exit_request(code): an exit request as the shell raises it;
  // terminate(): the terminate path (both AppCore's).
  void menu_event(std::string id);
  // A page of `opener` asks for a new window, as the engine asks the backend
  // (a request without an address is for "about:blank"): on Allow a web view
  // of no window and no label opens with the hooks a backend gives it
  // (WindowBuilder::opened()) and loads the address through them. Null when
  // nothing opened.
  std::shared_ptr<FakeWebView> open_window(FakeWebView& opener, std::string address,
                                           WindowFeatures features = {});
  // A navigation the page or a server starts in `view` (a link, a script, a
  // redirect), decided by its navigation hook as the engine has it decided;
  // an address that does not parse goes on without asking. Returns whether
  // the view went there.
  bool page_navigates(FakeWebView& view, std::string address);
  std::vector<std::shared_ptr<FakeWebView>> popups;  // what open_window opened
  // The user chooses `item` in the context menu of `view`, as a backend
  // offers it after asking the view's hook: false when the menu does not
  // hold it. One kept as the engine's is done by the engine (recorded in
  // view.engine_actions); one in place of a menu item raises its menu event.
  bool choose_context_item(FakeWebView& view, ContextItem item);

  // Page calls, through the bridge as the engine hands them over: the run's
  // key, the page's origin, the labels of the calling web view and its
  // window, the permission check, the body, the table of calls in flight
  // and the encoded answer, as a page would read it.
  Upload open_request(std::shared_ptr<WebView> webview, PageRequest request);
  // The whole body in one go.
  std::shared_ptr<Answer> request(std::shared_ptr<WebView> webview, PageRequest request);
  // core.invoke(command, args) from the page the web view shows.
  std::shared_ptr<Answer> invoke(std::shared_ptr<WebView> webview, std::string command,
                                 Json args = Json::object());
  // core.invoke(command, bytes).
  std::shared_ptr<Answer> invoke_bytes(std::shared_ptr<WebView> webview, std::string command,
                                       std::vector<uint8_t> bytes);
  // core.invoke("plugin:<name>|<command>", args).
  std::shared_ptr<Answer> invoke_plugin(std::shared_ptr<WebView> webview, std::string plugin,
                                        std::string command, Json args = Json::object());

  // Recorded effects and scripted answers.
  std::vector<std::string> opened;  // what reached the default handler (past the bound)
  bool fail_open = false;
  std::vector<std::string> save_requests;                          // suggested names
  std::deque<Result<std::optional<std::string>>> save_answers;     // default: cancelled
  std::vector<std::pair<std::string, std::string>> message_boxes;  // (title, text)
  std::vector<int> exit_requests;                                  // request_exit codes
  std::optional<int> exit_status;                                  // set once Exit was delivered
  std::optional<MenuBar> menu;
  bool fail_set_menu = false;
  bool fail_build_window = false;
  bool main_loop_ended = false;  // run_on_main and save_dialog then fail
  std::optional<std::filesystem::path> cache_dir, config_dir;  // nullopt: unavailable
  std::vector<Monitor> monitor_list{{{0, 0}, {1920, 1080}, 1.0}};
  std::vector<std::string> trace;  // events in order, for ordering tests

  const std::vector<Plugin>& plugins() const { return parts().plugins; }

 protected:
  void destroy_window(Window& window) override;
  void quit(int code) override;
  Result<void> launch_default_handler(const std::string& url) override;
  // Queued like run_on_main, whatever the delay: pump() runs it.
  void post_later(std::chrono::milliseconds delay, std::function<void()> fn) override;

 private:
  friend class Upload;
  mutable std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace webview::fake

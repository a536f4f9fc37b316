/*
 * Backs the fake shell's windows, web views and app for tests. FakeWebView and FakeWindow refuse
 * any operation named in their `failing` set; otherwise they record the call and update their
 * scriptable state. FakeApp keeps spawned tasks, blocking jobs and main-thread work in one
 * mutex-guarded deque, which pump() drains on the calling thread. Page requests go through the
 * bridge's call table, and a PageExchange writes each answer into a shared Answer that the test
 * reads.
 */
#include "platform/webview/fake/fake.h"

#include <algorithm>
#include <utility>

#include "platform/webview/bridge.h"
#include "platform/webview/bridge_calls.h"

namespace webview::fake {

// ------------------------------------------------------------ FakeWebView
std::shared_ptr<Window> FakeWebView::window() { return window_.lock(); }
App& FakeWebView::app() { return app_; }

// Fails when "url" is scripted to fail or current_url is unset, so add_window(label, std::nullopt)
// gives a web view whose address cannot be read.
Result<std::string> FakeWebView::url_text() {
  if (failing.count("url") || !current_url)
    return base::err("the web view's address cannot be read");
  return *current_url;
}

Result<void> FakeWebView::eval(std::string script) {
  if (failing.count("eval")) return base::err("the web view did not take the script");
  evaluated.push_back(std::move(script));
  return {};
}

// Unlike page_navigates, this does not consult the navigation hook: the address is recorded and
// made current unconditionally.
Result<void> FakeWebView::navigate(std::string url) {
  if (failing.count("navigate")) return base::err("the event loop did not accept the navigation");
  navigations.push_back(url);
  current_url = std::move(url);
  return {};
}

Result<void> FakeWebView::print() {
  if (failing.count("print")) return base::err("printing failed");
  ++prints;
  return {};
}

// ------------------------------------------------------------- FakeWindow
App& FakeWindow::app() { return app_; }

// The shared gate for the setters below: a name in `failing` yields an error and records nothing,
// and each setter changes its field only when this succeeded, so a failed call leaves the state as
// it was.
Result<void> FakeWindow::act(const char* name) {
  if (failing.count(name)) return base::err(std::string(name) + " failed");
  calls.emplace_back(name);
  return {};
}

Result<void> FakeWindow::set_fullscreen(bool on) {
  auto r = act("set_fullscreen");
  if (r) fullscreen = on;
  return r;
}
Result<void> FakeWindow::set_decorations(bool on) {
  auto r = act("set_decorations");
  if (r) decorated = on;
  return r;
}
Result<void> FakeWindow::set_inner_size(Size s) {
  auto r = act("set_inner_size");
  if (r) size = s;
  return r;
}
Result<void> FakeWindow::set_outer_position(Position p) {
  auto r = act("set_outer_position");
  if (r) position = p;
  return r;
}
Result<void> FakeWindow::maximize() {
  auto r = act("maximize");
  if (r) maximized = true;
  return r;
}
Result<void> FakeWindow::minimize() {
  auto r = act("minimize");
  if (r) minimized = true;
  return r;
}
Result<void> FakeWindow::show() {
  auto r = act("show");
  if (r) visible = true;
  return r;
}
Result<void> FakeWindow::set_focus() {
  auto r = act("set_focus");
  if (r) focused = true;
  return r;
}

// Not routed through act(), so a close never appears in `calls`; close_calls counts only requests
// that close_window accepted.
Result<void> FakeWindow::close() {
  if (failing.count("close")) return base::err("the window could not be closed");
  auto posted = app_.close_window(*this);
  if (posted) ++close_calls;
  return posted;
}

// ---------------------------------------------------------------- FakeApp
FakeApp::FakeApp(Context context) : AppCore(std::move(context)) {}

FakeApp::FakeApp(Builder builder, Context context) : AppCore(builder, std::move(context)) {}

FakeApp::~FakeApp() {
  // Dropping queued work may answer calls, which may post again; it all goes
  // while the rest of the app is still there.
  for (;;) {
    // `left` is destroyed at the end of each pass, after the lock is released, so work posted
    // while it is dropped lands in queue_ for the next pass; the loop stops at the first pass that
    // finds the queue empty.
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(queue_mutex_);
      left.swap(queue_);
    }
    if (left.empty()) break;
  }
}

std::shared_ptr<FakeWindow> FakeApp::window(std::string_view label) {
  // Null stays null; the cast presumes the label belongs to a window registered through add_window
  // or build_window.
  return std::static_pointer_cast<FakeWindow>(get_webview_window(label));
}

std::shared_ptr<FakeWindow> FakeApp::add_window(std::string label, std::optional<std::string> url) {
  auto window = std::make_shared<FakeWindow>(*this, label);
  // The web view shares the window's label and holds only a weak pointer back, while the window
  // owns the web view.
  window->webview_ = std::make_shared<FakeWebView>(*this, label);
  window->webview_->window_ = window;
  window->webview_->current_url = std::move(url);
  register_window(window);
  return window;
}

Result<std::shared_ptr<Window>> FakeApp::build_window(WindowBuilder builder) {
  if (fail_build_window) return base::err("the window could not be created");
  trace.push_back("build_window:" + builder.config.label);
  // Computed before the window exists so the first load below can use it.
  std::string start = absolute_url(builder.config.url);
  auto window = add_window(builder.config.label, std::nullopt);
  window->size = {static_cast<uint32_t>(builder.config.width),
                  static_cast<uint32_t>(builder.config.height)};
  window->decorated = builder.config.decorations;
  window->resizable = builder.config.resizable;
  window->visible = false;
  window->webview_->hooks = std::move(builder);
  window_created(*window);
  // The first load passes through the hooks like any other.
  auto& hooks = window->webview_->hooks;
  auto parsed = url::Url::parse(start);
  // A start address that does not parse, or no navigation hook, lets the load through; if the hook
  // refuses it, current_url stays unset (url_text then fails) and no Started event is delivered.
  if (!parsed || !hooks.on_navigation || hooks.on_navigation(*parsed)) {
    window->webview_->current_url = start;
    if (hooks.on_page_load)
      hooks.on_page_load(*window->webview_, PageLoadEvent{start, PageLoadEvent::Kind::Started});
  }
  return std::shared_ptr<Window>(window);
}

Result<void> FakeApp::set_menu(MenuBar m) {
  if (fail_set_menu) return base::err("the menu could not be built");
  // Every accelerator is validated before anything is recorded: the first invalid one returns its
  // error, leaving `menu` and `trace` untouched.
  for (auto& sub : m.menus)
    for (auto& item : sub.items)
      if (item.accelerator) {
        auto valid = validate_accelerator(*item.accelerator);
        if (!valid) return valid;
      }
  trace.push_back("set_menu");
  menu = std::move(m);
  return {};
}

Result<std::vector<Monitor>> FakeApp::monitors() { return monitor_list; }

void FakeApp::request_exit(int code) {
  exit_requests.push_back(code);
  AppCore::request_exit(code);
}

Result<std::filesystem::path> FakeApp::app_cache_dir() {
  if (!cache_dir) return base::err("no cache folder");
  return *cache_dir;
}

Result<std::filesystem::path> FakeApp::app_config_dir() {
  if (!config_dir) return base::err("no configuration folder");
  return *config_dir;
}

Result<void> FakeApp::launch_default_handler(const std::string& u) {
  if (fail_open) return base::err("no default handler");
  opened.push_back(u);
  return {};
}

// Each call records the suggested name and consumes the next scripted answer in order; with none
// left the answer is nullopt, a cancelled dialog, and a scripted error is returned as it is.
Result<std::optional<std::string>> FakeApp::save_dialog(const std::string& suggested_name) {
  if (main_loop_ended) return base::err("the event loop has ended");
  save_requests.push_back(suggested_name);
  if (save_answers.empty()) return std::optional<std::string>{};
  auto answer = std::move(save_answers.front());
  save_answers.pop_front();
  return answer;
}

void FakeApp::message_box(const std::string& title, const std::string& text) {
  message_boxes.emplace_back(title, text);
}

void FakeApp::spawn(std::function<void()> task) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(task));
}

// Blocking jobs share the one queue with tasks, so they run in posting order on whichever thread
// pumps.
void FakeApp::spawn_blocking(std::function<void()> job) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(job));
}

Result<void> FakeApp::run_on_main(std::function<void()> fn) {
  // Only main-thread work is refused after quit(); spawn and spawn_blocking keep queueing.
  if (main_loop_ended) return base::err("the event loop has ended");
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(fn));
  return {};
}

void FakeApp::post_later(std::chrono::milliseconds, std::function<void()> fn) {
  (void)run_on_main(std::move(fn));
}

void FakeApp::pump() {
  for (;;) {
    // One function is taken per pass under the lock and run without it, so work it posts joins the
    // queue and runs in this same pump() call.
    std::function<void()> fn;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

size_t FakeApp::pending() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

void FakeApp::discard_pending() {
  std::deque<std::function<void()>> dropped;
  // Declared after `dropped`, the guard is destroyed first, so the lock is released before the
  // dropped work is destroyed.
  std::lock_guard lock(queue_mutex_);
  dropped.swap(queue_);
  // Destroyed after the lock: dropping work may answer calls, which posts.
}

Result<void> FakeApp::start() {
  auto set_up = set_up_plugins(
      [this](const Plugin& plugin) { trace.push_back("plugin_setup:" + plugin.name); });
  // A failed plugin set-up returns before ready(), so nothing of AppCore's ready step happens.
  if (!set_up) return set_up;
  return ready();
}

void FakeApp::destroy_window(Window& window) {
  // The flag is set before AppCore is told, so handlers run by window_destroyed already see it.
  static_cast<FakeWindow&>(window).destroyed = true;
  window_destroyed(window);
}

void FakeApp::quit(int code) {
  // Nothing stops here: the status is recorded, and from now on run_on_main and save_dialog fail.
  exit_status = code;
  main_loop_ended = true;
}

void FakeApp::menu_event(std::string id) { deliver_menu_event(MenuEvent{std::move(id)}); }

namespace {

// The page's end of a request: the answer as the bridge's page script reads it.
class PageExchange final : public bridge::Exchange {
 public:
  explicit PageExchange(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void respond(bridge::Response response) override {
    answer_->settled = true;
    answer_->status = response.status;
    // Only 200 resolves the call; a 400 still parses its body into `value`, as the rejection.
    answer_->ok = response.status == 200;
    // What does not parse stays "discarded", which equals no JSON value.
    answer_->value = response.body.empty() ? Json() : Json::parse(response.body, nullptr, false);
    answer_->headers = std::move(response.headers);
    answer_->content_type = std::move(response.content_type);
    answer_->body = std::move(response.body);
  }
  void fail() override {
    answer_->settled = true;
    // status stays 0 and no body is recorded.
    answer_->network_error = true;
  }

 private:
  std::shared_ptr<Answer> answer_;
};

// What the engine sends as Origin for a page at `webview`'s address.
std::string page_origin(WebView* webview) {
  if (!webview) return "null";
  if (auto* fake = dynamic_cast<FakeWebView*>(webview); fake && fake->origin) return *fake->origin;
  auto url = webview->url();
  if (!url) return "null";
  url::Origin origin = url->origin();
  if (!origin.opaque) return origin.serialize();
  // The engine names a page of a custom scheme by its scheme and host.
  if (url->hostname().empty()) return "null";
  return std::string(url->scheme()) + "://" + std::string(url->host());
}

// The bridge's address of a command, encoded as the page script does it
// (encodeURIComponent).
std::string bridge_address(std::string_view command) {
  // Keeps the characters encodeURIComponent leaves alone and writes every other byte, each byte of
  // a multi-byte character included, as %XX in upper-case hex: "plugin:fs|read" becomes
  // "plugin%3Afs%7Cread" after kIpcBase.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(bridge::kIpcBase);
  for (char c : command) {
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
        std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

constexpr size_t kPiece = 64 * 1024;  // as the engine's body stream is read

}  // namespace

bool Upload::send(std::string_view piece) {
  // No id means the bridge never opened the call or it has already ended.
  if (!id_) return false;
  if (app_.calls().body(*id_, {reinterpret_cast<const uint8_t*>(piece.data()), piece.size()}))
    return true;
  // Once the bridge refuses a piece the id is dropped, so later send, end and fail calls do
  // nothing.
  id_.reset();
  return false;
}

void Upload::end() {
  if (!id_) return;
  // std::exchange clears the id first, so an upload is ended or failed at most once.
  app_.calls().body_end(*std::exchange(id_, std::nullopt));
}

void Upload::fail() {
  if (!id_) return;
  app_.calls().body_failed(*std::exchange(id_, std::nullopt));
}

Upload FakeApp::open_request(std::shared_ptr<WebView> webview, PageRequest request) {
  auto answer = std::make_shared<Answer>();
  // Unset fields take their defaults; no_origin and no_key drop the header even when a value was
  // given.
  std::string origin = request.origin ? *request.origin : page_origin(webview.get());
  std::string key = request.key ? *request.key : bridge().invoke_key();
  std::string address = request.url ? *request.url : bridge_address(request.command);
  bridge::Request call{request.method,
                       request.no_origin ? std::nullopt : std::optional<std::string_view>(origin),
                       request.no_key ? std::nullopt : std::optional<std::string_view>(key),
                       request.content_type,
                       address,
                       std::move(webview)};
  // The id may be absent; the Upload then refuses every piece, and only the bridge decides whether
  // the answer settles.
  auto id = calls().open(call, std::make_unique<PageExchange>(answer));
  return Upload(*this, id, std::move(answer));
}

std::shared_ptr<Answer> FakeApp::request(std::shared_ptr<WebView> webview, PageRequest request) {
  std::string body = std::move(request.body);
  Upload upload = open_request(std::move(webview), std::move(request));
  std::string_view rest = body;
  // A 150 KiB body goes as pieces of 64, 64 and 22 KiB; an empty body sends nothing and only ends.
  while (!rest.empty()) {
    // The bridge stopped reading: the body is not ended, and the answer is whatever the bridge has
    // written into it.
    if (!upload.send(rest.substr(0, kPiece))) return upload.answer();
    rest.remove_prefix(std::min(rest.size(), kPiece));
  }
  upload.end();
  return upload.answer();
}

std::shared_ptr<FakeWebView> FakeApp::open_window(FakeWebView& opener, std::string address,
                                                  WindowFeatures features) {
  // Without a new-window hook nothing is asked and nothing opens; an address that does not parse
  // also opens nothing.
  if (!opener.hooks.on_new_window) return nullptr;
  if (address.empty()) address = "about:blank";
  auto parsed = url::Url::parse(address);
  if (!parsed) return nullptr;
  if (opener.hooks.on_new_window(*parsed, features) != NewWindowResponse::Allow) return nullptr;
  auto popup = std::make_shared<FakeWebView>(*this, std::string());
  popup->hooks = opener.hooks.opened();
  popups.push_back(popup);
  (void)page_navigates(*popup, std::move(address));
  return popup;
}

bool FakeApp::choose_context_item(FakeWebView& view, ContextItem item) {
  // With no hook each item is kept as the engine has it.
  ContextChoice choice =
      view.hooks.on_context_menu ? view.hooks.on_context_menu(item) : ContextChoice{};
  switch (choice.kind) {
    case ContextChoice::Kind::Remove:
      return false;
    case ContextChoice::Kind::MenuEvent:
      // The menu event replaces the engine's action, so nothing is recorded in engine_actions.
      deliver_menu_event(MenuEvent{choice.menu_id});
      return true;
    case ContextChoice::Kind::Keep:
      break;
  }
  switch (item) {
    case ContextItem::Back:
      view.engine_actions.emplace_back("back");
      break;
    case ContextItem::Forward:
      view.engine_actions.emplace_back("forward");
      break;
    case ContextItem::Stop:
      view.engine_actions.emplace_back("stop");
      break;
    case ContextItem::Reload:
      view.engine_actions.emplace_back("reload");
      break;
  }
  return true;
}

bool FakeApp::page_navigates(FakeWebView& view, std::string address) {
  auto parsed = url::Url::parse(address);
  // A refused navigation leaves current_url as it was; nothing is added to `navigations`, which
  // records only navigate() calls.
  if (parsed && view.hooks.on_navigation && !view.hooks.on_navigation(*parsed)) return false;
  view.current_url = std::move(address);
  return true;
}

std::shared_ptr<Answer> FakeApp::invoke(std::shared_ptr<WebView> webview, std::string command,
                                        Json args) {
  PageRequest call;
  call.command = std::move(command);
  // The args go as JSON text with PageRequest's default JSON content type.
  call.body = args.dump();
  return request(std::move(webview), std::move(call));
}

std::shared_ptr<Answer> FakeApp::invoke_bytes(std::shared_ptr<WebView> webview, std::string command,
                                              std::vector<uint8_t> bytes) {
  PageRequest call;
  call.command = std::move(command);
  call.body.assign(bytes.begin(), bytes.end());
  call.content_type = bridge::kBytesContentType;
  return request(std::move(webview), std::move(call));
}

std::shared_ptr<Answer> FakeApp::invoke_plugin(std::shared_ptr<WebView> webview, std::string plugin,
                                               std::string command, Json args) {
  // Plugin "fs" with command "read" invokes "plugin:fs|read".
  return invoke(std::move(webview), "plugin:" + plugin + "|" + command, std::move(args));
}

}  // namespace webview::fake

#include "platform/webview/fake/fake.h"

#include <algorithm>

namespace webview::fake {

// ------------------------------------------------------------ FakeWebView
std::shared_ptr<Window> FakeWebView::window() { return window_.lock(); }
App& FakeWebView::app() { return app_; }

Result<std::string> FakeWebView::url() {
  if (failing.count("url") || !current_url) return base::err("the web view's address cannot be read");
  return *current_url;
}

Result<void> FakeWebView::eval(std::string script) {
  if (failing.count("eval")) return base::err("the web view did not take the script");
  evaluated.push_back(std::move(script));
  return {};
}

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

Result<void> FakeWindow::close() {
  if (failing.count("close")) return base::err("the window could not be closed");
  if (destroyed) return base::err("the window is gone");
  ++close_calls;
  auto self = std::static_pointer_cast<FakeWindow>(app_.get_webview_window(label_));
  app_.queue_.push_back([this, keep = self] {
    if (!destroyed) app_.user_close(*this);
  });
  return {};
}

// ---------------------------------------------------------------- FakeApp
FakeApp::FakeApp(Context context)
    : context_(std::move(context)) {}

FakeApp::FakeApp(Builder builder, Context context)
    : context_(std::move(context)), parts_(builder) {}

std::vector<std::shared_ptr<Window>> FakeApp::webview_windows() {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& w : windows_)
    if (!w->destroyed) out.push_back(w);
  return out;
}

std::shared_ptr<Window> FakeApp::get_webview_window(std::string_view label) {
  for (auto& w : windows_)
    if (!w->destroyed && w->label() == label) return w;
  return nullptr;
}

std::shared_ptr<FakeWindow> FakeApp::window(std::string_view label) {
  return std::static_pointer_cast<FakeWindow>(get_webview_window(label));
}

std::shared_ptr<FakeWindow> FakeApp::add_window(std::string label, std::optional<std::string> url) {
  auto window = std::make_shared<FakeWindow>(*this, label);
  window->webview_ = std::make_shared<FakeWebView>(*this, label);
  window->webview_->window_ = window;
  window->webview_->current_url = std::move(url);
  windows_.push_back(window);
  return window;
}

Result<std::shared_ptr<Window>> FakeApp::build_window(WindowBuilder builder) {
  if (fail_build_window) return base::err("the window could not be created");
  trace.push_back("build_window:" + builder.config.label);
  std::string start = builder.config.url;
  if (start.find("://") == std::string::npos)
    start = context_.config.local_scheme + "://localhost/" + start;
  auto window = add_window(builder.config.label, std::nullopt);
  window->size = {static_cast<uint32_t>(builder.config.width),
                  static_cast<uint32_t>(builder.config.height)};
  window->decorated = builder.config.decorations;
  window->resizable = builder.config.resizable;
  window->visible = false;
  window->webview_->hooks = std::move(builder);
  parts_.window_created(*window);
  // The first load passes through the hooks like any other.
  auto& hooks = window->webview_->hooks;
  auto parsed = url::Url::parse(start);
  if (!parsed || !hooks.on_navigation || hooks.on_navigation(*parsed)) {
    window->webview_->current_url = start;
    if (hooks.on_page_load)
      hooks.on_page_load(*window->webview_, PageLoadEvent{start, PageLoadEvent::Kind::Started});
  }
  return std::shared_ptr<Window>(window);
}

Result<void> FakeApp::set_menu(MenuBar m) {
  if (fail_set_menu) return base::err("the menu could not be built");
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
  queue_.push_back([this, code] { raise_exit_request(code); });
}

Result<std::filesystem::path> FakeApp::app_cache_dir() {
  if (!cache_dir) return base::err("no cache folder");
  return *cache_dir;
}

Result<std::filesystem::path> FakeApp::app_config_dir() {
  if (!config_dir) return base::err("no configuration folder");
  return *config_dir;
}

Result<void> FakeApp::open_url(const std::string& u) {
  if (fail_open) return base::err("no default handler");
  opened.push_back(u);
  return {};
}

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

void FakeApp::spawn(std::function<void()> task) { queue_.push_back(std::move(task)); }
void FakeApp::spawn_blocking(std::function<void()> job) { queue_.push_back(std::move(job)); }

Result<void> FakeApp::run_on_main(std::function<void()> fn) {
  if (main_loop_ended) return base::err("the event loop has ended");
  queue_.push_back(std::move(fn));
  return {};
}

void FakeApp::pump() {
  while (!queue_.empty()) {
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    fn();
  }
}

Result<void> FakeApp::start() {
  for (auto& p : parts_.plugins) {
    trace.push_back("plugin_setup:" + p.name);
    if (p.setup) {
      auto r = p.setup(*this);
      if (!r) return r;
    }
  }
  if (parts_.setup) {
    auto r = parts_.setup(*this);
    if (!r) return base::err("Failed to setup app: " + r.error());
  }
  RunEvent ready{RunEvent::Kind::Ready, std::nullopt};
  parts_.run_event(*this, ready);
  return {};
}

void FakeApp::deliver_window_event(FakeWindow& window, WindowEvent& event) {
  parts_.window_event(window, event);
}

bool FakeApp::user_close(FakeWindow& window) {
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  deliver_window_event(window, event);
  if (event.close_prevented) return false;
  destroy(window);
  return true;
}

void FakeApp::destroy(FakeWindow& window) {
  window.destroyed = true;
  WindowEvent destroyed{WindowEvent::Kind::Destroyed};
  deliver_window_event(window, destroyed);
  if (webview_windows().empty()) raise_exit_request(std::nullopt);
}

bool FakeApp::raise_exit_request(std::optional<int> code) {
  if (exit_status) return true;
  RunEvent request{RunEvent::Kind::ExitRequested, code};
  parts_.run_event(*this, request);
  if (request.exit_prevented) return false;
  RunEvent exit{RunEvent::Kind::Exit, code.value_or(0)};
  parts_.run_event(*this, exit);
  exit_status = code.value_or(0);
  main_loop_ended = true;
  return true;
}

void FakeApp::terminate() {
  RunEvent exit{RunEvent::Kind::Exit, 0};
  parts_.run_event(*this, exit);
  exit_status = 0;
  main_loop_ended = true;
}

void FakeApp::menu_event(std::string id) {
  MenuEvent event{std::move(id)};
  parts_.menu_event(*this, event);
}

static Responder recording_responder(const std::shared_ptr<Answer>& answer) {
  return Responder([answer](bool ok, Json value) {
    answer->settled = true;
    answer->ok = ok;
    answer->value = std::move(value);
  });
}

std::shared_ptr<Answer> FakeApp::invoke(std::shared_ptr<WebView> webview, std::string command,
                                        Json args) {
  auto answer = std::make_shared<Answer>();
  Invoke call{command, Payload{false, std::move(args), {}}, std::move(webview),
              recording_responder(answer)};
  bool taken = parts_.invoke_handler && parts_.invoke_handler(call);
  if (!taken) call.responder.reject("Command " + command + " not found");
  return answer;
}

std::shared_ptr<Answer> FakeApp::invoke_bytes(std::shared_ptr<WebView> webview,
                                              std::string command, std::vector<uint8_t> bytes) {
  auto answer = std::make_shared<Answer>();
  Invoke call{command, Payload{true, nullptr, std::move(bytes)}, std::move(webview),
              recording_responder(answer)};
  bool taken = parts_.invoke_handler && parts_.invoke_handler(call);
  if (!taken) call.responder.reject("Command " + command + " not found");
  return answer;
}

std::shared_ptr<Answer> FakeApp::invoke_plugin(std::shared_ptr<WebView> webview,
                                               std::string plugin, std::string command,
                                               Json args) {
  auto it = std::find_if(parts_.plugins.begin(), parts_.plugins.end(),
                         [&](const Plugin& p) { return p.name == plugin; });
  if (it == parts_.plugins.end() || !it->on_command) return nullptr;
  auto answer = std::make_shared<Answer>();
  Invoke call{command, Payload{false, std::move(args), {}}, std::move(webview),
              recording_responder(answer)};
  if (!it->on_command(call)) return nullptr;
  return answer;
}

}  // namespace webview::fake

#include "platform/webview/fake/fake.h"

#include <algorithm>

namespace webview::fake {

// ------------------------------------------------------------ FakeWebView
std::shared_ptr<Window> FakeWebView::window() { return window_.lock(); }
App& FakeWebView::app() { return app_; }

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
  auto posted = app_.close_window(*this);
  if (posted) ++close_calls;
  return posted;
}

// ---------------------------------------------------------------- FakeApp
FakeApp::FakeApp(Context context) : AppCore(std::move(context)) {}

FakeApp::FakeApp(Builder builder, Context context) : AppCore(builder, std::move(context)) {}

std::shared_ptr<FakeWindow> FakeApp::window(std::string_view label) {
  return std::static_pointer_cast<FakeWindow>(get_webview_window(label));
}

std::shared_ptr<FakeWindow> FakeApp::add_window(std::string label, std::optional<std::string> url) {
  auto window = std::make_shared<FakeWindow>(*this, label);
  window->webview_ = std::make_shared<FakeWebView>(*this, label);
  window->webview_->window_ = window;
  window->webview_->current_url = std::move(url);
  register_window(window);
  return window;
}

Result<std::shared_ptr<Window>> FakeApp::build_window(WindowBuilder builder) {
  if (fail_build_window) return base::err("the window could not be created");
  trace.push_back("build_window:" + builder.config.label);
  std::string start = builder.config.url;
  if (start.find("://") == std::string::npos)
    start = context().config.local_scheme + "://localhost/" + start;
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
  for (auto& p : parts().plugins) {
    trace.push_back("plugin_setup:" + p.name);
    if (p.setup) {
      auto r = p.setup(*this);
      if (!r) return r;
    }
  }
  return ready();
}

void FakeApp::destroy_window(Window& window) {
  static_cast<FakeWindow&>(window).destroyed = true;
  window_destroyed(window);
}

void FakeApp::quit(int code) {
  exit_status = code;
  main_loop_ended = true;
}

void FakeApp::menu_event(std::string id) { deliver_menu_event(MenuEvent{std::move(id)}); }

std::shared_ptr<FakeWebView> FakeApp::open_window(FakeWebView& opener, std::string address,
                                                  WindowFeatures features) {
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
  ContextChoice choice =
      view.hooks.on_context_menu ? view.hooks.on_context_menu(item) : ContextChoice{};
  switch (choice.kind) {
    case ContextChoice::Kind::Remove:
      return false;
    case ContextChoice::Kind::MenuEvent:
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
  if (parsed && view.hooks.on_navigation && !view.hooks.on_navigation(*parsed)) return false;
  view.current_url = std::move(address);
  return true;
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
  bool taken = parts().invoke_handler && parts().invoke_handler(call);
  if (!taken) call.responder.reject("Command " + command + " not found");
  return answer;
}

std::shared_ptr<Answer> FakeApp::invoke_bytes(std::shared_ptr<WebView> webview, std::string command,
                                              std::vector<uint8_t> bytes) {
  auto answer = std::make_shared<Answer>();
  Invoke call{command, Payload{true, nullptr, std::move(bytes)}, std::move(webview),
              recording_responder(answer)};
  bool taken = parts().invoke_handler && parts().invoke_handler(call);
  if (!taken) call.responder.reject("Command " + command + " not found");
  return answer;
}

std::shared_ptr<Answer> FakeApp::invoke_plugin(std::shared_ptr<WebView> webview, std::string plugin,
                                               std::string command, Json args) {
  auto it = std::find_if(parts().plugins.begin(), parts().plugins.end(),
                         [&](const Plugin& p) { return p.name == plugin; });
  if (it == parts().plugins.end() || !it->on_command) return nullptr;
  auto answer = std::make_shared<Answer>();
  Invoke call{command, Payload{false, std::move(args), {}}, std::move(webview),
              recording_responder(answer)};
  if (!it->on_command(call)) return nullptr;
  return answer;
}

}  // namespace webview::fake

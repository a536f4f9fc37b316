// The application shell's handlers and commands, as start-up registers them.
#pragma once

#include <functional>
#include <memory>

#include "platform/base/result.h"
#include "platform/url/url.h"
#include "platform/webview/app.h"
#include "platform/webview/builder.h"
#include "platform/webview/events.h"
#include "platform/webview/menu.h"

namespace lumvane {

// Start-up's registration, in its fixed order: plugins, managed state, the
// command table, window-state persistence, the handlers and the set-up step.
webview::Builder make_builder();

// Close and exit gating.
void handle_window_event(webview::Window& window, webview::WindowEvent& event);
void handle_run_event(webview::App& app, webview::RunEvent& event);

// The set-up step.
base::Result<void> setup_application(webview::App& app);

// Application menu.
base::Result<webview::MenuBar> build_menu(webview::App& app);
void handle_menu_event(webview::App& app, const webview::MenuEvent& event);
// What the main window's context menu offers of its own history and reload
// items.
webview::ContextChoice context_menu_item(webview::ContextItem item);

// Navigation, new-window and page-load policy.
bool check_navigation(webview::App& app, const url::Url& url);
webview::NewWindowResponse handle_new_window(webview::App& app, const url::Url& url,
                                             const webview::WindowFeatures& features);
// Every navigation of a window the workspace opened: the workspace stays,
// external links go to the desktop, the rest is blocked.
bool check_opened_navigation(webview::App& app, const url::Url& url);
void handle_page_load(webview::WebView& webview, const webview::PageLoadEvent& event);

// The command table.
bool dispatch_command(webview::Invoke& invoke);

// Commands served by the shell itself.
base::Result<void> open_external(webview::WebView& webview, const std::string& url);
// Tests the caller, then probes and navigates on the pool for blocking work;
// `done` gets the result there.
void open_workspace(std::shared_ptr<webview::WebView> webview,
                    std::function<void(base::Result<void>)> done);

}  // namespace lumvane

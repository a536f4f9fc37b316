// The whole window shell API at once, for hosts that use most of it. Code
// that needs one part includes that part's header:
//   app.h        App, Window, WebView, managed state
//   builder.h    Builder, Plugin, the handlers, WindowBuilder, Application
//   config.h     the configuration record and the Context (window_config.h:
//                the window template alone)
//   events.h     window, run, menu and page-load events
//   menu.h       menus
//   invoke.h     a page call: its payload and its responder (brings the JSON
//                library; nothing else here does but config.h)
//   geometry.h   sizes and positions
#pragma once

#include "platform/webview/app.h"
#include "platform/webview/builder.h"
#include "platform/webview/config.h"
#include "platform/webview/events.h"
#include "platform/webview/geometry.h"
#include "platform/webview/invoke.h"
#include "platform/webview/menu.h"
#include "platform/webview/window_config.h"

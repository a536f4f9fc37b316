#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "platform/webview/plugins.h"
#include "platform/webview/window_state.h"
#include "plugins/print/print.h"
#include "src/app_url/url_tests.h"
#include "src/exports/exports.h"
#include "src/lifecycle/leave.h"
#include "src/shell/shell.h"
#include "src/shell/startup.h"

namespace lumvane {
namespace {

constexpr size_t kContextStack = 8388608;  // 8 MiB

// What crosses to the context-creation thread and back: the asset table
// goes in, the context comes out. Nothing else is shared.
struct ContextJob {
  ContextBuilder build = nullptr;
  std::unique_ptr<webview::AssetProvider> assets;
  std::optional<base::Result<webview::Context>> context;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "lumvane-context");
  // Nothing may unwind out of a thread's entry; the builder reports its
  // failures as a value, and whatever it throws is one too.
  try {
    job->context.emplace(job->build(std::move(job->assets)));
  } catch (const std::exception& thrown) {
    job->context.emplace(base::err(thrown.what()));
  } catch (...) {
    job->context.emplace(base::err("an unknown exception"));
  }
  return nullptr;
}

}  // namespace

webview::Context build_context_on_thread(std::unique_ptr<webview::AssetProvider> assets,
                                         ContextBuilder build) {
  ContextJob job;
  job.build = build;
  job.assets = std::move(assets);

  // The context is built on a thread of its own, with a stack of a known
  // size (8 MiB, what a Linux main thread usually gets) and a name that
  // shows in a debugger or a crash report, and the main thread waits for
  // it. The builder then has the same stack on every system, whatever the
  // main thread's limit (ulimit -s) or the C library's default for new
  // threads; it needs a few KiB today, but it grows with the configuration
  // it is made from. Waiting at once leaves the context complete, and
  // read-only from then on, before anything else exists to see it.
  pthread_attr_t attr;
  pthread_t thread;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, kContextStack);
    if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
    pthread_attr_destroy(&attr);
  }
  if (rc != 0)
    base::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));

  rc = pthread_join(thread, nullptr);
  if (rc == 0 && job.context && job.context->ok()) return std::move(**job.context);

  std::string reason = rc != 0        ? std::strerror(rc)
                       : !job.context ? "the thread left no result"
                                      : job.context->error();
  // One line, whatever the reason holds.
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
               reason.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

webview::Builder make_builder() {
  webview::Builder builder;  // the standard menu stays on until set-up replaces it

  // A name only: no commands, hooks or page script. The navigation and
  // new-window handlers are not its own; the set-up step attaches them to
  // the main window.
  webview::Plugin navigation;
  navigation.name = "lumvane-navigation";
  navigation.setup = [](webview::App&) { return base::ok(); };

  webview::WindowStateOptions window_state;
  window_state.size = window_state.position = window_state.maximized = true;
  window_state.visible = window_state.decorations = window_state.fullscreen = true;
  window_state.filename = ".window-state.json";

  builder.plugin(webview::opener_plugin())
      .plugin(webview::fs_plugin())
      .plugin(webview::dialog_plugin())
      .plugin(print::init())
      .plugin(std::move(navigation))
      .manage(std::make_shared<Exports>())
      .manage(std::make_shared<NativeLeave>())
      .invoke_handler(dispatch_command)
      .plugin(webview::window_state_plugin(window_state))
      .on_window_event(handle_window_event)
      .on_menu_event(handle_menu_event)
      .setup(setup_application)
      // The hand-over's navigation is the first remote load.
      .connect_early(app_url_text());
  return builder;
}

}  // namespace lumvane

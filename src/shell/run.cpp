#include "src/shell/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/webview/gtk/gtk_app.h"
#include "src/context/context.h"
#include "src/shell/shell.h"

namespace lumvane {
namespace {

constexpr size_t kContextStack = 8388608;  // 8 MiB

// What crosses to the context-creation thread and back: the asset table
// goes in, the context comes out. Nothing else is shared.
struct ContextJob {
  std::unique_ptr<webview::AssetProvider> assets;
  std::optional<webview::Context> context;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "lumvane-context");
  // Nothing may unwind out of a thread's entry; a builder that throws simply
  // leaves no context behind.
  try {
    job->context.emplace(build_context(std::move(job->assets)));
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

webview::Context build_context_on_thread() {
  ContextJob job;
  job.assets = embedded_assets();

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    base::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));

  rc = pthread_join(thread, nullptr);
  if (rc != 0 || !job.context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

void run() {
  webview::Builder builder = make_builder();
  webview::Context context = build_context_on_thread();
  auto application = webview::gtk::build_application(std::move(builder), std::move(context));
  if (!application) base::fatal("Lumvane native runtime could not start: " + application.error());
  (*application)->run(handle_run_event);
  base::fatal("the event loop returned");
}

}  // namespace lumvane

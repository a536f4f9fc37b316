#include "src/run.h"

#include "platform/base/marks.h"
#include "platform/webview/gtk/gtk_app.h"
#include "src/context/context.h"
#include "src/shell/open_workspace.h"
#include "src/shell/shell.h"
#include "src/shell/startup.h"

namespace lumvane {

void run() {
  webview::gtk::route_marks();
  base::mark("main");
  webview::Builder builder = make_builder();
  webview::Context context = build_context_on_thread(embedded_assets(), build_context);
  base::mark("context built");
  auto application = webview::gtk::build_application(std::move(builder), std::move(context));
  if (!application) base::fatal("Lumvane native runtime could not start: " + application.error());
  // The probe's helper process: its libraries and trust anchors take tens of
  // milliseconds the launcher's call would otherwise wait for; they load in
  // it beside the window coming up, not in the way of the engine's start.
  prepare_workspace_probe();
  (*application)->run(handle_run_event);
  base::fatal("the event loop returned");
}

}  // namespace lumvane

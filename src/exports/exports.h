// The export pipeline: a file that the workspace page produces arrives in
// chunks, is kept in a temporary export file and saved where the user chooses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/base/result.h"
#include "platform/webview/app.h"

namespace lumvane {

struct Transfer;  // one export in progress; owns its temporary file

class Exports {
 public:
  Exports();
  ~Exports();
  Exports(const Exports&) = delete;
  Exports& operator=(const Exports&) = delete;

  // Ends the transfer in progress, if any (a page load in the main window).
  void reset();

  // For the commands below; not for other callers.
  struct Slot;
  Slot& slot() { return *slot_; }

 private:
  std::unique_ptr<Slot> slot_;
};

// Passes when the calling web view shows a page of the application origin
// over https; otherwise the sentence for the page.
base::Result<void> check_caller(webview::WebView& webview);

// Command bodies. `webview` is the calling web view.
base::Result<std::string> export_begin(webview::WebView& webview, Exports& state,
                                       const std::string& name);
base::Result<void> export_chunk(webview::WebView& webview, Exports& state, const std::string& id,
                                uint64_t offset, std::span<const uint8_t> bytes);
base::Result<void> export_cancel(webview::WebView& webview, Exports& state, const std::string& id);
// Runs as a task; `done` is called exactly once with true (saved), false
// (the user cancelled the dialog) or the sentence.
void export_finish(std::shared_ptr<webview::WebView> webview, Exports& state, std::string id,
                   uint64_t size, std::function<void(base::Result<bool>)> done);

// The start-up sweep of stale temporary export files; reports nothing.
void cleanup(webview::App& app);

}  // namespace lumvane

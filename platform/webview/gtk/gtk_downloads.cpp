// Downloads: whatever a web view hands over as a download (a response it
// cannot show, an attachment, a link with a download attribute) is saved only
// where the user chooses in the save dialog, and appears there only whole.
// What counts as whole, the order of the dialogs and the record of partial
// files are the core's (downloads.h); this file only wires the engine to it.
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/webview/bounded_line.h"
#include "platform/webview/downloads.h"
#include "platform/webview/file_name.h"
#include "platform/webview/gtk/gtk_internal.h"

namespace webview::gtk {

namespace fs = std::filesystem;

// One download, from its start until both its transfer and its dialog have
// ended.
struct Download {
  AppImpl* app = nullptr;
  WebKitDownload* download = nullptr;  // our reference
  uint64_t id = 0;
  std::string offered;                      // the name its dialog offers
  bool waiting = false;                     // its dialog has not shown yet
  GtkFileChooserNative* chooser = nullptr;  // while the dialog is up
  fs::path target;                          // the place the user chose
  fs::path folder;                          // private, beside it: holds the partial file
  bool quiet = false;                       // cancelled by the user or by us: nothing to tell
  bool failed = false;
  bool ended = false;  // "finished" came (after "failed" when it failed)

  fs::path partial() const { return folder / downloads::kPartialFile; }
};

struct DownloadsState {
  std::set<Download*> all;  // owned
  downloads::DialogQueue queue;
  std::optional<downloads::Record> record;  // from the first placed download on
  BoundedLine refused;
  uint64_t next_id = 1;

  Download* find(uint64_t id) const {
    for (Download* d : all)
      if (d->id == id) return d;
    return nullptr;
  }
};

namespace {

void on_chosen(GtkNativeDialog* dialog, gint response, gpointer data);

void show_dialog(Download* d) {
  d->waiting = false;
  d->chooser = new_save_chooser(d->offered);
  g_signal_connect(d->chooser, "response", G_CALLBACK(on_chosen), d);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d->chooser));
}

void show_next(DownloadsState& state, std::optional<uint64_t> next) {
  if (!next) return;
  if (Download* d = state.find(*next)) show_dialog(d);
}

void tell_failure(const Download* d) {
  d->app->message_box(std::string(downloads::kFailureTitle),
                      downloads::failure_text(d->target.filename().native()));
}

// The user's place is known: the file grows in a folder of its own beside
// it and is renamed onto it when whole, so the chosen path never holds part
// of a file and the rename stays on one file system.
void place(DownloadsState& state, Download* d, fs::path target) {
  d->target = std::move(target);
  std::string folder = (d->target.parent_path() / downloads::kPartialFolderTemplate).string();
  if (!g_mkdtemp(folder.data())) {
    // A folder the user cannot write to: no download, and they hear of it.
    tell_failure(d);
    d->quiet = true;
    webkit_download_cancel(d->download);
    return;
  }
  d->folder = folder;
  if (!state.record) {
    if (auto cache = d->app->app_cache_dir())
      state.record.emplace(*cache / downloads::kRecordsFolder);
  }
  if (state.record) state.record->add(d->folder);
  webkit_download_set_destination(d->download, d->partial().c_str());
}

void on_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* d = static_cast<Download*>(data);
  DownloadsState& state = d->app->downloads_state();
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  d->chooser = nullptr;
  g_object_unref(dialog);
  auto next = state.queue.leave(d->id);
  if (d->ended) {
    // It ended while the dialog was up: the user who placed it is told.
    if (!chosen.empty()) {
      d->target = chosen;
      tell_failure(d);
    }
    d->app->download_ended(d);
  } else if (chosen.empty()) {
    d->quiet = true;
    webkit_download_cancel(d->download);
  } else {
    place(state, d, chosen);
  }
  show_next(state, next);
}

gboolean on_decide_destination(WebKitDownload*, const gchar* suggested, gpointer data) {
  auto* d = static_cast<Download*>(data);
  DownloadsState& state = d->app->downloads_state();
  d->offered = clean_file_name(suggested ? suggested : "");
  switch (state.queue.arrive(d->id)) {
    case downloads::DialogQueue::Turn::Ask:
      show_dialog(d);
      break;
    case downloads::DialogQueue::Turn::Wait:
      d->waiting = true;
      break;
    case downloads::DialogQueue::Turn::Refuse:
      state.refused.event("downloads: cancelled a download at once: two wait for a choice already");
      d->quiet = true;
      webkit_download_cancel(d->download);
      break;
  }
  // The destination follows the user's answer; the engine writes nothing
  // until then.
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<Download*>(data)->failed = true;
}

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers ? soup_message_headers_get_list(headers, name) : nullptr;
  if (!value) return std::nullopt;
  return std::string(value);
}

// Renames the partial file onto the chosen place when it is whole; false
// when it is not.
bool finish_placed(Download* d) {
  downloads::Outcome outcome;
  outcome.engine_error = d->failed;
  outcome.received = webkit_download_get_received_data_length(d->download);
  WebKitURIResponse* response = webkit_download_get_response(d->download);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  outcome.content_length = header(headers, "Content-Length");
  outcome.content_encoding = header(headers, "Content-Encoding");
  outcome.transfer_encoding = header(headers, "Transfer-Encoding");
  GStatBuf info;
  if (g_lstat(d->partial().c_str(), &info) == 0 && S_ISREG(info.st_mode))
    outcome.on_disk = static_cast<uint64_t>(info.st_size);
  // The user agreed to replace what stands at the chosen place, but only
  // with the whole file.
  return downloads::complete(outcome) && std::rename(d->partial().c_str(), d->target.c_str()) == 0;
}

void on_finished(WebKitDownload*, gpointer data) {
  auto* d = static_cast<Download*>(data);
  DownloadsState& state = d->app->downloads_state();
  d->ended = true;
  if (d->chooser) return;                // the dialog's answer ends it
  auto next = state.queue.leave(d->id);  // one still waiting for its turn goes unasked
  if (!d->folder.empty()) {
    if (!finish_placed(d) && !d->quiet) tell_failure(d);
    if (downloads::remove_partial_folder(d->folder) && state.record)
      state.record->remove(d->folder);
  }
  d->app->download_ended(d);
  show_next(state, next);
}

}  // namespace

void AppImpl::watch_downloads(WebKitWebContext* context) {
  if (!downloads_) {
    downloads_ = std::make_shared<DownloadsState>();
    downloads_->refused.set_later(later());
    // What a killed run left beside its chosen places goes now, off the
    // main thread: start-up does not wait for it.
    if (auto cache = app_cache_dir())
      spawn_blocking([folder = *cache / downloads::kRecordsFolder] { downloads::sweep(folder); });
  }
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                     static_cast<AppImpl*>(self)->download_started(download);
                   }),
                   this);
}

void AppImpl::download_started(WebKitDownload* download) {
  auto* d = new Download;
  d->app = this;
  d->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  d->id = downloads_->next_id++;
  downloads_->all.insert(d);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), d);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), d);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), d);
}

void AppImpl::download_ended(Download* d) {
  if (!d->ended || d->chooser) return;  // the dialog's answer will come
  downloads_->all.erase(d);
  g_signal_handlers_disconnect_by_data(d->download, d);
  g_object_unref(d->download);
  delete d;
}

void AppImpl::discard_downloads() {
  if (!downloads_) return;
  for (Download* d : downloads_->all) {
    if (d->folder.empty()) continue;
    if (downloads::remove_partial_folder(d->folder) && downloads_->record)
      downloads_->record->remove(d->folder);
  }
  if (downloads_->record) downloads_->record->close();
}

size_t AppImpl::downloads_under_way() const { return downloads_ ? downloads_->all.size() : 0; }

}  // namespace webview::gtk

// Downloads: whatever a web view hands over as a download (a response it
// cannot show, an attachment, a link with a download attribute) is saved only
// where the user chooses in the save dialog, and appears there only whole.
#include <glib/gstdio.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/webview/file_name.h"
#include "platform/webview/gtk/gtk_internal.h"

namespace webview::gtk {

// One download, from its start until both its transfer and its dialog have
// ended.
struct Download {
  AppImpl* app = nullptr;
  WebKitDownload* download = nullptr;       // our reference
  GtkFileChooserNative* chooser = nullptr;  // while the dialog is up
  std::filesystem::path target;             // the place the user chose
  std::filesystem::path folder;             // private, beside it: holds the partial file
  bool failed = false;
  bool ended = false;  // "finished" came (after "failed" when it failed)

  std::filesystem::path partial() const { return folder / "download"; }

  void discard_partial() {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    folder.clear();
  }
};

namespace {

constexpr const char* kPartialFolder = ".download-XXXXXX";

void on_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* d = static_cast<Download*>(data);
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  d->chooser = nullptr;
  g_object_unref(dialog);
  if (d->ended) {  // it failed while the dialog was up
    d->app->download_ended(d);
    return;
  }
  if (chosen.empty()) {
    webkit_download_cancel(d->download);
    return;
  }
  // The file grows in a folder of its own beside the chosen place and is
  // renamed onto it when complete: the chosen path never holds part of a
  // file, and the rename stays on one file system.
  std::filesystem::path target(chosen);
  std::string folder = (target.parent_path() / kPartialFolder).string();
  if (!g_mkdtemp(folder.data())) {
    webkit_download_cancel(d->download);
    return;
  }
  d->target = std::move(target);
  d->folder = folder;
  webkit_download_set_destination(d->download, d->partial().c_str());
}

gboolean on_decide_destination(WebKitDownload*, const gchar* suggested, gpointer data) {
  auto* d = static_cast<Download*>(data);
  d->chooser = new_save_chooser(clean_file_name(suggested ? suggested : ""));
  g_signal_connect(d->chooser, "response", G_CALLBACK(on_chosen), d);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d->chooser));
  // The destination follows the user's answer; the engine writes nothing
  // until then.
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  auto* d = static_cast<Download*>(data);
  d->failed = true;
  d->discard_partial();
}

void on_finished(WebKitDownload*, gpointer data) {
  auto* d = static_cast<Download*>(data);
  d->ended = true;
  if (!d->failed && !d->folder.empty()) {
    // The user agreed to replace what stands at the chosen place.
    if (std::rename(d->partial().c_str(), d->target.c_str()) != 0) d->discard_partial();
  }
  d->discard_partial();
  d->app->download_ended(d);
}

}  // namespace

void AppImpl::watch_downloads(WebKitWebContext* context) {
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
  downloads_.insert(d);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), d);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), d);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), d);
}

void AppImpl::download_ended(Download* d) {
  if (!d->ended || d->chooser) return;  // the dialog's answer will come
  downloads_.erase(d);
  g_signal_handlers_disconnect_by_data(d->download, d);
  g_object_unref(d->download);
  delete d;
}

void AppImpl::discard_downloads() {
  for (Download* d : downloads_) d->discard_partial();
}

}  // namespace webview::gtk

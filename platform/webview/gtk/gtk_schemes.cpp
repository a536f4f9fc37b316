// The two custom schemes: the local page origin, served from the asset
// table, and the command bridge's IPC scheme.
#include <cstring>

#include "platform/webview/gtk/gtk_internal.h"
#include "platform/webview/serve.h"

namespace webview::gtk {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

void respond(WebKitURISchemeRequest* request, int status, const Headers& headers,
             std::string_view content_type, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (!content_type.empty())
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(map, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, map);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A dropped call still has to be finished: WebKit keeps an unfinished
// request, its body included, until the page goes, and releasing our
// reference frees none of it. Finished with an error, the page sees only the
// engine's own network failure, the same as for an address nobody serves: no
// status, header, body or text of ours.
void drop(WebKitURISchemeRequest* request) { refuse(request, "dropped"); }

// Frees the call's slot when every copy of its responder has gone, so a
// handler that drops a call without answering does not leave the page's
// promise pending for the life of the page.
struct CallTicket {
  CallTicket(AppImpl* owner, uint64_t call) : app(owner), id(call) {}
  CallTicket(const CallTicket&) = delete;
  CallTicket& operator=(const CallTicket&) = delete;
  AppImpl* app;
  uint64_t id;
  ~CallTicket() {
    AppImpl* owner = app;
    uint64_t call = id;
    (void)owner->run_on_main([owner, call] { owner->forget_call(call); });
  }
};

// Reads a call's body in chunks, refusing it as soon as it is too large.
struct BodyReader {
  AppImpl* app;
  uint64_t id;
  bridge::Decision decision;
  std::shared_ptr<WebViewImpl> webview;
  std::string content_type;
  GInputStream* stream;
  std::vector<uint8_t> bytes;
};

constexpr gsize kReadChunk = 64 * 1024;

void read_more(BodyReader* reader);

void deliver(std::unique_ptr<BodyReader> reader) {
  AppImpl* app = reader->app;
  auto payload = bridge::payload_from_body(reader->content_type, std::move(reader->bytes));
  if (!payload) {
    app->finish_call(reader->id, false, payload.error());
    return;
  }
  auto ticket = std::make_shared<CallTicket>(app, reader->id);
  Responder responder([ticket](bool ok, Json value) {
    AppImpl* owner = ticket->app;
    uint64_t call = ticket->id;
    if (owner->on_main_thread()) {
      owner->finish_call(call, ok, value);
    } else {
      (void)owner->run_on_main(
          [owner, call, ok, value = std::move(value)] { owner->finish_call(call, ok, value); });
    }
  });
  Invoke invoke{std::string(), std::move(*payload), reader->webview, std::move(responder)};
  app->bridge().dispatch(reader->decision, std::move(invoke), app->plugins(),
                         app->invoke_handler());
}

void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyReader> reader(static_cast<BodyReader*>(data));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) {
    g_clear_error(&error);
    g_object_unref(reader->stream);
    reader->app->finish_call(reader->id, false, "The command's arguments could not be read.");
    return;
  }
  gsize size = 0;
  auto* data_bytes = static_cast<const uint8_t*>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    g_bytes_unref(chunk);
    g_object_unref(reader->stream);
    deliver(std::move(reader));
    return;
  }
  if (reader->bytes.size() + size > bridge::kMaxBodyBytes) {
    g_bytes_unref(chunk);
    g_input_stream_close(reader->stream, nullptr, nullptr);
    g_object_unref(reader->stream);
    reader->app->finish_call(reader->id, false, bridge::body_too_large_message());
    return;
  }
  reader->bytes.insert(reader->bytes.end(), data_bytes, data_bytes + size);
  g_bytes_unref(chunk);
  read_more(reader.release());
}

void read_more(BodyReader* reader) {
  g_input_stream_read_bytes_async(reader->stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr, on_chunk,
                                  reader);
}

}  // namespace

struct SchemeHandlers {
  static void on_local(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    if (!app->context_.assets) {
      refuse(request, "no assets");
      return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetResponse served = serve_asset(uri ? uri : "", *app->context_.assets, app->context_.config,
                                       app->local_origin());
    std::string content_type;
    for (const auto& [name, value] : served.headers)
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) content_type = value;
    GBytes* body = g_bytes_new(served.body.data(), served.body.size());
    respond(request, served.status, served.headers, content_type, body);
    g_bytes_unref(body);
  }

  static void on_ipc(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* key =
        headers ? soup_message_headers_get_one(headers, std::string(bridge::kKeyHeader).c_str())
                : nullptr;
    // The key before anything else: a call without it learns nothing from us,
    // whatever its address, method or body.
    if (!app->bridge().admit(key ? key : "")) {
      drop(request);
      return;
    }
    // Only the engine's own fetch from a page passes: an <img> or a
    // navigation arrives as a GET, and nothing without an Origin is a page
    // call.
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (!method || std::strcmp(method, "POST") != 0 || !origin) {
      refuse(request, "the bridge takes POST requests from pages only");
      return;
    }
    auto webview = app->find_web_view(webkit_uri_scheme_request_get_web_view(request));
    if (!webview) {
      refuse(request, "the call comes from no web view of this application");
      return;
    }
    uint64_t id = app->next_call_++;
    app->calls_[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    app->call_origins_[id] = origin;

    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto command = bridge::command_from_url(uri ? uri : "");
    if (!command) {
      app->finish_call(id, false, command.error());
      return;
    }
    std::string window_label = webview->window_label();
    bridge::Decision decision =
        app->bridge().decide(*command, bridge::Caller{origin, window_label, webview->label()});
    if (decision.kind == bridge::Decision::Kind::Refuse) {
      app->finish_call(id, false, decision.error);
      return;
    }

    const char* type = soup_message_headers_get_one(headers, "Content-Type");
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    auto reader = std::make_unique<BodyReader>(
        BodyReader{app, id, std::move(decision), std::move(webview), type ? type : "", stream, {}});
    if (!stream) {
      deliver(std::move(reader));
      return;
    }
    read_more(reader.release());
  }
};

void AppImpl::register_schemes(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, not local: fetch to a local scheme fails, and an https page
  // would block a non-secure one as mixed content.
  const std::string& local = context_.config.local_scheme;
  if (!local.empty()) {
    webkit_web_context_register_uri_scheme(context, local.c_str(), SchemeHandlers::on_local, this,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, local.c_str());
  }
  std::string ipc(bridge::kIpcScheme);
  webkit_web_context_register_uri_scheme(context, ipc.c_str(), SchemeHandlers::on_ipc, this,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc.c_str());
}

void AppImpl::finish_call(uint64_t id, bool ok, const Json& value) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return;  // answered already, or its page has gone
  WebKitURISchemeRequest* request = it->second;
  calls_.erase(it);
  std::string origin = std::move(call_origins_[id]);
  call_origins_.erase(id);
  bridge::EncodedAnswer answer = bridge::encode_answer(ok, value);
  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  respond(request, answer.status,
          {{"Access-Control-Allow-Origin", origin}, {"Cache-Control", "no-store"}},
          bridge::kJsonContentType, body);
  g_bytes_unref(body);
  g_object_unref(request);
}

void AppImpl::forget_call(uint64_t id) {
  finish_call(id, false, "The command ended without an answer.");
}

}  // namespace webview::gtk

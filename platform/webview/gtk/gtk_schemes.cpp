// The two custom schemes: the local page origin, served from the asset
// table, and the command bridge's IPC scheme.
#include <optional>

#include "platform/webview/gtk/gtk_internal.h"
#include "platform/webview/serve.h"

namespace webview::gtk {

namespace {

// Wraps the body in a memory stream, which holds its own reference to the bytes, so the caller
// still owns and unrefs `body` afterwards. The status goes out with no reason phrase, and the
// content type is set only when one is given. Headers are appended, so a repeated name is sent
// once per entry. The request is finished before the local references to the response and stream
// are dropped.
void send_response(WebKitURISchemeRequest* request, int status, const bridge::Headers& headers,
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

// Ends the request with a permission-denied GIO error whose message is `why`. A request is
// finished once, either here or through send_response.
void refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// One bridge request, held until the call table ends it.
class SchemeExchange final : public bridge::Exchange {
 public:
  // Takes its own reference, so the request stays alive after the scheme callback returns, until
  // the call table answers through respond or fail. The destructor drops that reference.
  explicit SchemeExchange(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~SchemeExchange() override { g_object_unref(request_); }
  SchemeExchange(const SchemeExchange&) = delete;
  SchemeExchange& operator=(const SchemeExchange&) = delete;

  // Copies the response body into GBytes, since send_response takes its bytes in that form.
  void respond(bridge::Response response) override {
    GBytes* body = g_bytes_new(response.body.data(), response.body.size());
    send_response(request_, response.status, response.headers, response.content_type, body);
    g_bytes_unref(body);
  }
  // Finished, not only let go: WebKit keeps an unfinished request, its body
  // included, until the page goes.
  void fail() override { refuse(request_, "refused"); }

 private:
  WebKitURISchemeRequest* request_;
};

// Reads a call's body in pieces as they arrive; the call table says when to stop.
struct BodyReader {
  // The reader is heap-allocated. Each pending read owns it through the async user data, and
  // on_chunk takes it back.
  AppImpl* app;
  bridge::Calls::Id id;
  // Ownership of the stream moves with the reader. Every ending path in on_chunk unrefs it exactly
  // once.
  GInputStream* stream;  // owned
};

// Each read asks for at most 64 KiB and may return less. A 150 KiB body arrives as reads of up to
// 64 KiB each, followed by a zero-length read.
constexpr gsize kReadChunk = 64 * 1024;

void read_more(BodyReader* reader);

// A read ends in one of four ways. An error tells the call table the body failed. An empty chunk
// ends the body. If the table refuses more, reading stops. Otherwise the next read is queued. The
// unique_ptr frees the reader on every path except the last, which releases it to the next read.
void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyReader> reader(static_cast<BodyReader*>(data));
  bridge::Calls& calls = reader->app->calls();
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) {
    g_clear_error(&error);
    g_object_unref(reader->stream);
    calls.body_failed(reader->id);
    return;
  }
  gsize size = 0;
  auto* bytes = static_cast<const uint8_t*>(g_bytes_get_data(chunk, &size));
  // With g_input_stream_read_bytes, an empty chunk is end of stream.
  if (size == 0) {
    g_bytes_unref(chunk);
    g_object_unref(reader->stream);
    calls.body_end(reader->id);
    return;
  }
  bool more = calls.body(reader->id, {bytes, size});
  g_bytes_unref(chunk);
  if (!more) {
    // The call table has ended the call, so the rest of the body is left unread and the stream is
    // closed.
    g_input_stream_close(reader->stream, nullptr, nullptr);
    g_object_unref(reader->stream);
    return;
  }
  read_more(reader.release());
}

void read_more(BodyReader* reader) {
  g_input_stream_read_bytes_async(reader->stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr, on_chunk,
                                  reader);
}

// Returns nullopt when there are no headers or the name is absent. The view points into the header
// map and lives only as long as the request does.
std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (!value) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

struct SchemeHandlers {
  // When there is no asset table, every request is refused. A null URI is served as an empty one.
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
    // Only the Content-Type value is picked out here, matched without regard to case; if several
    // match, the last one wins. The full header list, Content-Type included, is still sent.
    for (const auto& [name, value] : served.headers)
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) content_type = value;
    GBytes* body = g_bytes_new(served.body.data(), served.body.size());
    send_response(request, served.status, served.headers, content_type, body);
    g_bytes_unref(body);
  }

  static void on_ipc(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Copied into a std::string so that c_str gives a terminated name.
    const std::string key_header(bridge::kKeyHeader);
    bridge::Request call{method ? method : "",
                         header(headers, "Origin"),
                         header(headers, key_header.c_str()),
                         header(headers, "Content-Type").value_or(""),
                         uri ? uri : "",
                         app->find_web_view(webkit_uri_scheme_request_get_web_view(request))};
    auto id = app->calls().open(call, std::make_unique<SchemeExchange>(request));
    // When the call table gives no id, no body is read.
    if (!id) return;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    // A request without a body stream ends its body at once, so the call can still complete.
    if (!stream) {
      app->calls().body_end(*id);
      return;
    }
    read_more(new BodyReader{app, *id, stream});
  }
};

// Both handlers get `this` as user data with no destroy notify, so this AppImpl must outlive the
// context. The local scheme is registered only when a name is configured; the IPC scheme is always
// registered.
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

}  // namespace webview::gtk

#include "platform/http/probe_helper.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/probe_wire.h"

namespace http {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Per-request bookkeeping for the header callback. curl hands us every
// response's header block (interim, redirects, final); the first block that
// curl will not follow is the answer, and we stop right there so that neither
// a large body nor one that never comes can hold the caller.
struct Exchange {
  CURL* handle = nullptr;
  bool location = false;
  std::optional<long> final_status;
  bool answered = false;
};

bool answer(const std::string& line) {
  std::string_view rest(line);
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The caller hears the status as soon as it is known, not after the
// connection has been taken down.
void answer_status(Exchange& exchange) {
  curl_off_t connected = 0, secured = 0;
  curl_easy_getinfo(exchange.handle, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(exchange.handle, CURLINFO_APPCONNECT_TIME_T, &secured);
  answer(wire::status_line(static_cast<int>(*exchange.final_status), connected, secured));
  exchange.answered = true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (starts_with_nocase(line, "http/")) {
    exchange->location = false;
    return length;
  }
  if (starts_with_nocase(line, "location:")) {
    exchange->location = !trim(line.substr(9)).empty();
    return length;
  }
  if (!trim(line).empty()) return length;

  long status = 0;
  curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;
  // Only real redirects are followed, and only those that say where to go;
  // curl then enforces the redirect limit itself.
  if (is_redirect(status) && exchange->location) return length;
  exchange->final_status = status;
  answer_status(*exchange);
  return 0;  // ends the transfer before any of the body is read
}

size_t on_body(char*, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange->final_status) return 0;
  return size * count;  // a redirect's body on its way out; discarded
}

template <class T>
bool set(CURL* handle, CURLoption option, T value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreDeleter>;

// What curl would read for its CA store, parsed before the request comes:
// a bundle file and, for the system store, a hashed folder that OpenSSL
// looks into at verification time.
struct Anchors {
  Store store;
  std::string dir;
};

std::optional<Anchors> read_anchors(const char* ca_file) {
  std::string file, dir;
  if (ca_file) {
    file = ca_file;
  } else {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !info->cainfo || !*info->cainfo) return std::nullopt;
    file = info->cainfo;
    dir = info->capath ? info->capath : "";
  }
  Store store(X509_STORE_new());
  if (!store || X509_STORE_load_file(store.get(), file.c_str()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return Anchors{std::move(store), std::move(dir)};
}

// Each handshake (a redirect may open another connection) gets a store of
// its own (curl sets its flags on the one it finds), filled with references
// to the parsed anchors: no parsing here.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto* anchors = static_cast<const Anchors*>(user);
  Store store(X509_STORE_new());
  if (!store) return CURLE_OUT_OF_MEMORY;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(anchors->store.get());
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    const X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
    int added = 1;
    if (X509* cert = X509_OBJECT_get0_X509(object))
      added = X509_STORE_add_cert(store.get(), cert);
    else if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(object))
      added = X509_STORE_add_crl(store.get(), crl);
    if (added != 1) return CURLE_SSL_CACERT_BADFILE;
  }
  if (!anchors->dir.empty()) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
    if (!lookup || X509_LOOKUP_add_dir(lookup, anchors->dir.c_str(), X509_FILETYPE_PEM) != 1)
      return CURLE_SSL_CACERT_BADFILE;
  }
  // What curl sets on a store it fills itself.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store.release());
  return CURLE_OK;
}

template <class T>
std::optional<T> number(const char* text) {
  if (!text) return std::nullopt;
  std::string_view s(text);
  T value{};
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

int fail(const std::string& what) {
  answer(wire::error_line(what));
  return 0;
}

}  // namespace

int probe_helper_main(int argc, char** argv) {
  auto timeout = number<long>(argc > 1 ? argv[1] : nullptr);
  auto redirects = number<long>(argc > 2 ? argv[2] : nullptr);
  if (argc < 3 || argc > 4 || !timeout || *timeout <= 0 || !redirects || *redirects < 0)
    return 2;  // started by hand: there is no one to answer
  const char* ca_file = argc == 4 ? argv[3] : nullptr;
  // Nobody to answer once the program that started us has gone: a request
  // under way is not finished for no one.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) return 0;

  // All that does not need the address first, while the caller has none.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl could not start");
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return fail("libcurl was built without TLS");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("libcurl could not create a transfer");
  CURL* h = easy.get();
  Exchange exchange;
  exchange.handle = h;
  char detail[CURL_ERROR_SIZE] = {0};
  bool ok =
      set(h, CURLOPT_NOSIGNAL, 1L) && set(h, CURLOPT_HTTPGET, 1L) &&
      set(h, CURLOPT_PROTOCOLS_STR, "http,https") &&
      set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && set(h, CURLOPT_TIMEOUT_MS, *timeout) &&
      set(h, CURLOPT_FOLLOWLOCATION, 1L) && set(h, CURLOPT_MAXREDIRS, *redirects) &&
      // With 1.1 asked for, ALPN offers "http/1.1" alone.
      set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
      set(h, CURLOPT_SSL_ENABLE_ALPN, 1L) && set(h, CURLOPT_SSL_VERIFYPEER, 1L) &&
      set(h, CURLOPT_SSL_VERIFYHOST, 2L) &&
      // A proxy tunnel's own "200 Connection established" is no answer.
      set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(h, CURLOPT_HEADERFUNCTION, on_header) &&
      set(h, CURLOPT_HEADERDATA, &exchange) && set(h, CURLOPT_WRITEFUNCTION, on_body) &&
      set(h, CURLOPT_WRITEDATA, &exchange) && set(h, CURLOPT_ERRORBUFFER, detail);
  if (ok && ca_file) ok = set(h, CURLOPT_CAINFO, ca_file) && set(h, CURLOPT_CAPATH, nullptr);
  // Parsing a bundle takes OpenSSL tens of milliseconds: done now. Without
  // it (an unreadable bundle), curl reads the bundle itself and says what
  // is wrong with it.
  std::optional<Anchors> anchors = read_anchors(ca_file);
  if (ok && anchors)
    ok = set(h, CURLOPT_SSL_CTX_DATA, &*anchors) &&
         set(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context) && set(h, CURLOPT_CAINFO, nullptr) &&
         set(h, CURLOPT_CAPATH, nullptr);
  if (!ok) return fail("libcurl refused a setting of the probe");

  std::optional<std::string> url = wire::read_line(STDIN_FILENO, wire::kMaxAddress);
  if (!url) return 0;  // the caller went away or sent nothing usable
  if (!set(h, CURLOPT_URL, url->c_str())) return fail("libcurl refused the address");

  CURLcode code = curl_easy_perform(h);
  // Our own stop at the final headers surfaces as a write error; the
  // status went out then.
  if (exchange.answered) return 0;
  if (code != CURLE_OK) {
    std::string message = curl_easy_strerror(code);
    if (detail[0]) message += std::string(": ") + detail;
    return fail(message);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0) return fail("no response");
  exchange.final_status = status;
  answer_status(exchange);
  return 0;
}

}  // namespace http

#include "platform/http/probe.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/marks.h"

namespace http {
namespace {

// ---------------------------------------------------------------- libraries
// libcurl, OpenSSL and what they bring are loaded when the probe is first
// prepared or used, not when the program starts: linked, they held up every
// start by ~12 ms before main() for a probe that comes much later.
struct Libraries {
  CURLcode (*global_init)(long);
  curl_version_info_data* (*version_info)(CURLversion);
  CURL* (*easy_init)();
  CURL* (*easy_duphandle)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLcode init = CURLE_FAILED_INIT;  // curl_global_init's answer

  // OpenSSL, for a store of our own in curl's handshakes; all or none.
  bool openssl = false;
  unsigned int (*openssl_version_major)();
  X509_STORE* (*store_new)();
  void (*store_free)(X509_STORE*);
  int (*store_load_file)(X509_STORE*, const char*);
  STACK_OF(X509_OBJECT) * (*store_objects)(const X509_STORE*);
  int (*stack_num)(const OPENSSL_STACK*);
  void* (*stack_value)(const OPENSSL_STACK*, int);
  X509* (*object_x509)(const X509_OBJECT*);
  X509_CRL* (*object_crl)(const X509_OBJECT*);
  int (*store_add_cert)(X509_STORE*, X509*);
  int (*store_add_crl)(X509_STORE*, X509_CRL*);
  X509_LOOKUP* (*store_add_lookup)(X509_STORE*, X509_LOOKUP_METHOD*);
  X509_LOOKUP_METHOD* (*lookup_hash_dir)();
  int (*lookup_ctrl)(X509_LOOKUP*, int, const char*, long, char**);
  int (*store_set_flags)(X509_STORE*, unsigned long);
  void (*ctx_set_cert_store)(SSL_CTX*, X509_STORE*);
  void (*clear_error)();
};

template <class F>
bool find(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

// Loads once; null when libcurl cannot be had (then no probe can be built).
const Libraries* libraries() {
  static std::once_flag once;
  static Libraries* loaded = nullptr;
  std::call_once(once, [] {
    void* curl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!curl) return;
    auto* l = new Libraries{};
    if (!find(curl, "curl_global_init", l->global_init) ||
        !find(curl, "curl_version_info", l->version_info) ||
        !find(curl, "curl_easy_init", l->easy_init) ||
        !find(curl, "curl_easy_duphandle", l->easy_duphandle) ||
        !find(curl, "curl_easy_setopt", l->easy_setopt) ||
        !find(curl, "curl_easy_getinfo", l->easy_getinfo) ||
        !find(curl, "curl_easy_perform", l->easy_perform) ||
        !find(curl, "curl_easy_cleanup", l->easy_cleanup) ||
        !find(curl, "curl_easy_strerror", l->easy_strerror)) {
      delete l;
      return;
    }
    l->init = l->global_init(CURL_GLOBAL_DEFAULT);
    // The OpenSSL curl was built on is the one its library loaded.
    const curl_version_info_data* info = l->version_info(CURLVERSION_NOW);
    std::string_view version(info && info->ssl_version ? info->ssl_version : "");
    std::string major = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
    void* ssl = version.starts_with(major)
                    ? dlopen(("libssl.so." + std::to_string(OPENSSL_VERSION_MAJOR)).c_str(),
                             RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)
                    : nullptr;
    l->openssl = ssl && find(ssl, "OPENSSL_version_major", l->openssl_version_major) &&
                 l->openssl_version_major() == OPENSSL_VERSION_MAJOR &&
                 find(ssl, "X509_STORE_new", l->store_new) &&
                 find(ssl, "X509_STORE_free", l->store_free) &&
                 find(ssl, "X509_STORE_load_file", l->store_load_file) &&
                 find(ssl, "X509_STORE_get0_objects", l->store_objects) &&
                 find(ssl, "OPENSSL_sk_num", l->stack_num) &&
                 find(ssl, "OPENSSL_sk_value", l->stack_value) &&
                 find(ssl, "X509_OBJECT_get0_X509", l->object_x509) &&
                 find(ssl, "X509_OBJECT_get0_X509_CRL", l->object_crl) &&
                 find(ssl, "X509_STORE_add_cert", l->store_add_cert) &&
                 find(ssl, "X509_STORE_add_crl", l->store_add_crl) &&
                 find(ssl, "X509_STORE_add_lookup", l->store_add_lookup) &&
                 find(ssl, "X509_LOOKUP_hash_dir", l->lookup_hash_dir) &&
                 find(ssl, "X509_LOOKUP_ctrl", l->lookup_ctrl) &&
                 find(ssl, "X509_STORE_set_flags", l->store_set_flags) &&
                 find(ssl, "SSL_CTX_set_cert_store", l->ctx_set_cert_store) &&
                 find(ssl, "ERR_clear_error", l->clear_error);
    loaded = l;
  });
  return loaded;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { libraries()->easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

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
};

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
  libraries()->easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;
  // Only real redirects are followed, and only those that say where to go;
  // curl then enforces the redirect limit itself.
  if (is_redirect(status) && exchange->location) return length;
  exchange->final_status = status;
  base::mark("probe answered");
  return 0;  // ends the transfer before any of the body is read
}

size_t on_body(char*, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange->final_status) return 0;
  return size * count;  // a redirect's body on its way out; discarded
}

template <class T>
bool set(CURL* handle, CURLoption option, T value) {
  return libraries()->easy_setopt(handle, option, value) == CURLE_OK;
}

// ------------------------------------------------------------ trust anchors
// What curl would read for its CA store: a bundle file and, for the system
// store, a hashed folder that OpenSSL looks into at verification time.
struct TrustSource {
  std::string file;
  std::string dir;
};

std::optional<TrustSource> trust_source(const ProbeOptions& options) {
  if (options.ca_file) return TrustSource{options.ca_file->string(), {}};
  const curl_version_info_data* info = libraries()->version_info(CURLVERSION_NOW);
  if (!info || !info->cainfo || !*info->cainfo) return std::nullopt;
  return TrustSource{info->cainfo, info->capath ? info->capath : ""};
}

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<FileIdentity> identify(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

struct StoreDeleter {
  void operator()(X509_STORE* store) const { libraries()->store_free(store); }
};

// One bundle parsed. Read-only once made: handshakes only copy references
// to its certificates out of it.
struct Anchors {
  FileIdentity identity;
  std::unique_ptr<X509_STORE, StoreDeleter> store;
  std::string dir;
};

class AnchorCache {
 public:
  // Null when the bundle cannot be read: curl then reads it itself and
  // reports what is wrong, as it always did.
  std::shared_ptr<const Anchors> get(const TrustSource& source) {
    // Held while a bundle is parsed: a probe that comes meanwhile waits for
    // the parse under way instead of starting a second one.
    std::lock_guard lock(mutex_);
    std::shared_ptr<const Anchors>& slot = by_source_[{source.file, source.dir}];
    // Taken before the read: a file replaced while it is read differs from
    // this at the next probe, which reads it again.
    std::optional<FileIdentity> identity = identify(source.file);
    if (!identity) {
      slot.reset();
      return nullptr;
    }
    if (slot && slot->identity == *identity) return slot;
    const Libraries* l = libraries();
    std::unique_ptr<X509_STORE, StoreDeleter> store(l->store_new());
    if (!store || l->store_load_file(store.get(), source.file.c_str()) != 1) {
      l->clear_error();
      slot.reset();
      return nullptr;
    }
    auto anchors = std::make_shared<Anchors>();
    anchors->identity = *identity;
    anchors->store = std::move(store);
    anchors->dir = source.dir;
    slot = std::move(anchors);
    return slot;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const Anchors>> by_source_;
};

AnchorCache& anchor_cache() {
  // Never destroyed: a preparing thread may still be inside it at exit.
  static AnchorCache* cache = new AnchorCache;
  return *cache;
}

// Each handshake gets a store of its own (curl sets its flags on the one it
// finds), filled with references to the parsed anchors: no parsing here.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const Libraries* l = libraries();
  const auto* anchors = static_cast<const Anchors*>(user);
  std::unique_ptr<X509_STORE, StoreDeleter> store(l->store_new());
  if (!store) return CURLE_OUT_OF_MEMORY;
  const auto* objects =
      reinterpret_cast<const OPENSSL_STACK*>(l->store_objects(anchors->store.get()));
  for (int i = 0; i < l->stack_num(objects); ++i) {
    const auto* object = static_cast<const X509_OBJECT*>(l->stack_value(objects, i));
    int added = 1;
    if (X509* cert = l->object_x509(object))
      added = l->store_add_cert(store.get(), cert);
    else if (X509_CRL* crl = l->object_crl(object))
      added = l->store_add_crl(store.get(), crl);
    if (added != 1) return CURLE_SSL_CACERT_BADFILE;
  }
  if (!anchors->dir.empty()) {
    X509_LOOKUP* lookup = l->store_add_lookup(store.get(), l->lookup_hash_dir());
    if (!lookup || l->lookup_ctrl(lookup, X509_L_ADD_DIR, anchors->dir.c_str(), X509_FILETYPE_PEM,
                                  nullptr) != 1)
      return CURLE_SSL_CACERT_BADFILE;
  }
  // What curl sets on a store it fills itself.
  l->store_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  l->ctx_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store.release());
  return CURLE_OK;
}

}  // namespace

struct ProbeClient::Impl {
  ProbeOptions options;
  Easy prototype;  // configured once; every request runs on a copy
  std::string ca_file;
};

ProbeClient::ProbeClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProbeClient::ProbeClient(ProbeClient&&) noexcept = default;
ProbeClient& ProbeClient::operator=(ProbeClient&&) noexcept = default;
ProbeClient::~ProbeClient() = default;

base::Result<ProbeClient> ProbeClient::build(ProbeOptions options) {
  if (options.timeout.count() <= 0) return base::err("the time-out must be positive");
  if (options.max_redirects < 0) return base::err("the redirect limit must not be negative");
  const Libraries* l = libraries();
  if (!l) return base::err("libcurl could not be loaded");
  if (l->init != CURLE_OK)
    return base::err(std::string("libcurl could not start: ") + l->easy_strerror(l->init));
  const curl_version_info_data* info = l->version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL))
    return base::err("libcurl was built without TLS");

  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->prototype.reset(l->easy_init());
  CURL* h = impl->prototype.get();
  if (!h) return base::err("libcurl could not create a transfer");

  bool ok = set(h, CURLOPT_NOSIGNAL, 1L) && set(h, CURLOPT_HTTPGET, 1L) &&
            set(h, CURLOPT_PROTOCOLS_STR, "http,https") &&
            set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
            set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) &&
            set(h, CURLOPT_FOLLOWLOCATION, 1L) &&
            set(h, CURLOPT_MAXREDIRS, options.max_redirects) &&
            // With 1.1 asked for, ALPN offers "http/1.1" alone.
            set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
            set(h, CURLOPT_SSL_ENABLE_ALPN, 1L) && set(h, CURLOPT_SSL_VERIFYPEER, 1L) &&
            set(h, CURLOPT_SSL_VERIFYHOST, 2L) &&
            // A proxy tunnel's own "200 Connection established" is no answer.
            set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
            set(h, CURLOPT_HEADERFUNCTION, on_header) && set(h, CURLOPT_WRITEFUNCTION, on_body);
  if (ok && options.ca_file) {
    impl->ca_file = options.ca_file->string();
    ok = set(h, CURLOPT_CAINFO, impl->ca_file.c_str()) && set(h, CURLOPT_CAPATH, nullptr);
  }
  if (!ok) return base::err("libcurl refused a setting of the probe");
  return ProbeClient(std::move(impl));
}

void ProbeClient::prepare(ProbeOptions options) {
  try {
    std::thread([options = std::move(options)] {
      const Libraries* l = libraries();
      if (!l || l->init != CURLE_OK || !l->openssl) return;
      if (auto source = trust_source(options)) anchor_cache().get(*source);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the first probe does the same work itself.
  }
}

base::Result<int> ProbeClient::get_status(const std::string& url) {
  const Libraries* l = libraries();  // loaded: this client was built
  Easy easy(l->easy_duphandle(impl_->prototype.get()));
  if (!easy) return base::err("libcurl could not create a transfer");
  CURL* h = easy.get();
  Exchange exchange;
  exchange.handle = h;
  char detail[CURL_ERROR_SIZE] = {0};
  if (!set(h, CURLOPT_URL, url.c_str()) || !set(h, CURLOPT_HEADERDATA, &exchange) ||
      !set(h, CURLOPT_WRITEDATA, &exchange) || !set(h, CURLOPT_ERRORBUFFER, detail))
    return base::err("libcurl refused the request");

  // The same anchors curl would read, parsed once for the process. Held
  // until the request ends; without them curl reads the bundle itself.
  std::shared_ptr<const Anchors> anchors;
  if (l->openssl) {
    if (auto source = trust_source(impl_->options)) anchors = anchor_cache().get(*source);
  }
  // A curl that takes no context function reads the bundle itself.
  bool own_store = anchors && set(h, CURLOPT_SSL_CTX_DATA, const_cast<Anchors*>(anchors.get())) &&
                   set(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
  if (own_store && (!set(h, CURLOPT_CAINFO, nullptr) || !set(h, CURLOPT_CAPATH, nullptr)))
    return base::err("libcurl refused the request");

  auto started = base::MarkClock::now();
  base::mark("probe started", started);
  CURLcode code = l->easy_perform(h);
  if (base::marks_routed()) {
    curl_off_t connected = 0, secured = 0;
    if (l->easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected > 0)
      base::mark("probe connected", started + std::chrono::microseconds(connected));
    if (l->easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &secured) == CURLE_OK && secured > 0)
      base::mark("probe TLS done", started + std::chrono::microseconds(secured));
  }
  // Our own stop at the final headers surfaces as a write error.
  if (exchange.final_status && (code == CURLE_WRITE_ERROR || code == CURLE_OK))
    return static_cast<int>(*exchange.final_status);
  if (code == CURLE_OK) {
    long status = 0;
    l->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) return static_cast<int>(status);
    return base::err("no response");
  }
  std::string message = l->easy_strerror(code);
  if (detail[0]) message += std::string(": ") + detail;
  return base::err(std::move(message));
}

}  // namespace http

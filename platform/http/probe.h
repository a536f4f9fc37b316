// A minimal HTTPS status probe on libcurl: one GET, redirects followed up to a
// limit, the final response's status code, and never the body.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"

namespace http {

struct ProbeOptions {
  // Covers the whole request: name resolution, connection, TLS, every
  // redirect and the final response's status line and headers.
  std::chrono::milliseconds timeout = std::chrono::seconds(15);
  // Redirects followed; one more redirect response is an error.
  long max_redirects = 3;
  // Trust anchors in place of the system store (a private test CA).
  std::optional<std::filesystem::path> ca_file;
};

// Each request runs on a fresh easy handle: nothing (connections, DNS
// answers, cookies) carries over from one request to the next. What goes out
// is curl's bare request line with "Host" and "Accept: */*" only. HTTP/1.1
// only, also in the TLS handshake's ALPN; proxies from the environment
// (http_proxy, https_proxy, no_proxy); the system CA store.
//
// The trust anchors are the one thing shared: the CA bundle is parsed once
// per process (OpenSSL takes tens of milliseconds over the system's) and
// parsed again only when the file has changed since; each handshake gets a
// store of its own filled from them.
class ProbeClient {
 public:
  static base::Result<ProbeClient> build(ProbeOptions options);

  // Readies, on a thread of its own, what every probe with these options
  // needs first: the library and the parsed trust anchors. Returns at once;
  // a probe that comes before it is done waits for it.
  static void prepare(ProbeOptions options);

  ProbeClient(ProbeClient&&) noexcept;
  ProbeClient& operator=(ProbeClient&&) noexcept;
  ~ProbeClient();

  // The status code of the final response, or what went wrong (no
  // connection, TLS, time-out, too many redirects, a redirect that cannot be
  // followed). Returns as soon as the final response's headers are in.
  base::Result<int> get_status(const std::string& url);

 private:
  struct Impl;
  explicit ProbeClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace http

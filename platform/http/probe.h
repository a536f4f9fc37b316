// A minimal HTTPS status probe: one GET, redirects followed up to a limit,
// the final response's status code, and never the body. The request is made
// by a helper process (probe_helper.h) on libcurl and OpenSSL, one process
// per request.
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
  // The helper executable (its main() calls http::probe_helper_main).
  std::filesystem::path helper;
};

// Each request runs in a helper process of its own: nothing (connections,
// DNS answers, cookies, parsed certificates) carries over from one request
// to the next, and the program that asks never maps libcurl or OpenSSL nor
// parses a byte of what the server sends. What goes out is curl's bare
// request line with "Host" and "Accept: */*" only. HTTP/1.1 only, also in
// the TLS handshake's ALPN; proxies from the environment (http_proxy,
// https_proxy, no_proxy); the system CA store, read when the helper starts.
class ProbeClient {
 public:
  static base::Result<ProbeClient> build(ProbeOptions options);

  // Starts the helper for the next request with these options, so that its
  // libraries and trust anchors (OpenSSL takes tens of milliseconds over the
  // system's bundle) are ready before the address is. Returns at once; the
  // helper sends nothing until a request comes, and the next request with
  // other options, or after it went away, starts one of its own.
  static void prepare(ProbeOptions options);

  ProbeClient(ProbeClient&&) noexcept;
  ProbeClient& operator=(ProbeClient&&) noexcept;
  ~ProbeClient();

  // The status code of the final response, or what went wrong (no
  // connection, TLS, time-out, too many redirects, a redirect that cannot be
  // followed, a helper that cannot start or gives no answer). Returns as soon
  // as the final response's headers are in, and at the latest a moment
  // after the time-out: a helper that overruns it is ended.
  base::Result<int> get_status(const std::string& url);

 private:
  struct Impl;
  explicit ProbeClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace http

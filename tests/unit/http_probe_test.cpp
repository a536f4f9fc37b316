// The probe client against a local HTTPS server with a throwaway CA.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http/probe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// /status/N answers N; /redirect/K/N redirects K times, then answers N;
// /loop redirects to itself; /endless sends a body that never ends; /stall
// reads the request and never answers; /headers-then-stall sends a complete
// header block and then nothing. Every request is logged as one JSON line.
constexpr const char* kServer = R"PY(
import http.server, json, ssl, sys, time

log_path, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def answer(self, status, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def do_GET(self):
        with open(log_path, "a") as log:
            log.write(json.dumps({"path": self.path,
                                  "alpn": self.connection.selected_alpn_protocol(),
                                  "request_line": self.requestline,
                                  "client_port": self.client_address[1],
                                  "headers": [k.lower() for k in self.headers.keys()]}) + "\n")
        parts = self.path.strip("/").split("/")
        if parts[0] == "status":
            self.answer(int(parts[1]))
        elif parts[0] == "redirect":
            left, final = int(parts[1]), parts[2]
            target = "/status/" + final if left == 0 else "/redirect/%d/%s" % (left - 1, final)
            if left == 0:
                self.answer(int(final))
            else:
                self.answer(302, [("Location", target)])
        elif parts[0] == "moved-nowhere":
            self.answer(301)
        elif parts[0] == "endless":
            self.send_response(200)
            self.end_headers()  # no length: the body runs until the connection ends
            chunk = b"x" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif parts[0] == "headers-then-stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(60)
        elif parts[0] == "stall":
            time.sleep(60)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
context.set_alpn_protocols(["h2", "http/1.1"])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

int run(const std::string& command) { return std::system(command.c_str()); }

// Options with the real helper process, which makes every request here.
http::ProbeOptions with_helper() {
  http::ProbeOptions options;
  options.helper = LUMVANE_PROBE_HELPER;
  return options;
}

class ProbeServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A proxy from the environment must not take our loopback requests.
    setenv("no_proxy", "localhost,127.0.0.1", 1);
    setenv("NO_PROXY", "localhost,127.0.0.1", 1);
    char pattern[] = "/tmp/probe-test-XXXXXX";
    dir_ = new fs::path(mkdtemp(pattern));
    const fs::path& d = *dir_;
    // A CA, and a server certificate from it for the name "localhost" only.
    std::string q = " >/dev/null 2>&1";
    ASSERT_EQ(0, run("cd " + d.string() +
                     " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem"
                     " -days 2 -subj /CN=probe-test-ca" +
                     q));
    ASSERT_EQ(0, run("cd " + d.string() +
                     " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
                     " -subj /CN=localhost" +
                     q));
    std::ofstream(d / "ext.cnf") << "subjectAltName=DNS:localhost\n";
    ASSERT_EQ(0, run("cd " + d.string() +
                     " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
                     " -CAcreateserial -out server.pem -days 2 -extfile ext.cnf" +
                     q));
    std::ofstream(d / "server.py") << kServer;

    int out[2];
    ASSERT_EQ(0, pipe(out));
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", (d / "server.py").c_str(), (d / "requests.log").c_str(),
             (d / "server.pem").c_str(), (d / "server.key").c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* reader = fdopen(out[0], "r");
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(1, std::fscanf(reader, "%d", &port_)) << "the test server did not start";
    fclose(reader);
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (dir_) fs::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }

  static std::string url(const std::string& path, const std::string& host = "localhost") {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }

  static http::ProbeOptions trusting(std::chrono::milliseconds timeout = 10s) {
    http::ProbeOptions options = with_helper();
    options.timeout = timeout;
    options.ca_file = *dir_ / "ca.pem";
    return options;
  }

  static base::Result<int> probe(const std::string& path, http::ProbeOptions options) {
    auto client = http::ProbeClient::build(std::move(options));
    if (!client) return base::err("build: " + client.error());
    return client->get_status(url(path));
  }

  static std::vector<nlohmann::json> log_for(const std::string& path) {
    std::vector<nlohmann::json> found;
    std::ifstream in(*dir_ / "requests.log");
    for (std::string line; std::getline(in, line);) {
      auto entry = nlohmann::json::parse(line);
      if (entry["path"] == path) found.push_back(entry);
    }
    return found;
  }

  static inline fs::path* dir_ = nullptr;
  static inline pid_t pid_ = -1;
  static inline int port_ = 0;
};

TEST_F(ProbeServer, ReportsTheStatusOfTheFinalResponse) {
  for (int status : {200, 204, 301, 401, 404, 499, 500, 503, 599}) {
    auto got = probe("/status/" + std::to_string(status), trusting());
    ASSERT_TRUE(got.ok()) << status << ": " << got.error();
    EXPECT_EQ(*got, status);
  }
}

TEST_F(ProbeServer, ARedirectWithoutLocationIsTheAnswer) {
  auto got = probe("/moved-nowhere", trusting());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, 301);
}

TEST_F(ProbeServer, FollowsThreeRedirectsAndFailsOnTheFourth) {
  auto three = probe("/redirect/3/503", trusting());
  ASSERT_TRUE(three.ok()) << three.error();
  EXPECT_EQ(*three, 503);
  EXPECT_EQ(log_for("/redirect/0/503").size(), 1u);

  auto four = probe("/redirect/4/200", trusting());
  EXPECT_FALSE(four.ok());
  // The fourth redirect is not followed.
  EXPECT_TRUE(log_for("/redirect/0/200").empty());
}

TEST_F(ProbeServer, TheRedirectLimitIsAnOption) {
  auto options = trusting();
  options.max_redirects = 0;
  EXPECT_FALSE(probe("/redirect/1/200", options).ok());
  EXPECT_TRUE(probe("/status/200", options).ok());
}

// Were the body read, these would run into the time-out and fail.
TEST_F(ProbeServer, AnswersWithoutReadingTheBody) {
  for (const char* path : {"/endless", "/headers-then-stall"}) {
    auto got = probe(path, trusting(5s));
    ASSERT_TRUE(got.ok()) << path << ": " << got.error();
    EXPECT_EQ(*got, 200) << path;
  }
}

TEST_F(ProbeServer, AServerThatNeverAnswersRunsIntoTheTimeout) {
  EXPECT_FALSE(probe("/stall", trusting(300ms)).ok());
}

TEST_F(ProbeServer, ACertificateForAnotherNameFails) {
  auto client = http::ProbeClient::build(trusting());
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(client->get_status(url("/status/200", "127.0.0.1")).ok());
}

TEST_F(ProbeServer, TheSystemStoreDoesNotTrustAPrivateCa) {
  http::ProbeOptions options = with_helper();
  options.timeout = 10s;
  EXPECT_FALSE(probe("/status/200", options).ok());
}

TEST_F(ProbeServer, SendsAPlainHttp11GetWithNoHeadersOfItsOwn) {
  ASSERT_TRUE(probe("/status/418", trusting()).ok());
  auto entries = log_for("/status/418");
  ASSERT_EQ(entries.size(), 1u);
  // The server prefers h2; it can only pick http/1.1 when that is all we offer.
  EXPECT_EQ(entries[0]["alpn"], "http/1.1");
  EXPECT_EQ(entries[0]["request_line"], "GET /status/418 HTTP/1.1");
  EXPECT_EQ(entries[0]["headers"], nlohmann::json({"host", "accept"}));
}

TEST_F(ProbeServer, EachRequestOpensItsOwnConnection) {
  auto client = http::ProbeClient::build(trusting());
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client->get_status(url("/status/202")).ok());
  ASSERT_TRUE(client->get_status(url("/status/202")).ok());
  auto entries = log_for("/status/202");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0]["client_port"], entries[1]["client_port"]);
}

TEST(ProbeClient, RefusesSettingsThatWouldNeverEnd) {
  http::ProbeOptions options = with_helper();
  options.timeout = 0ms;
  EXPECT_FALSE(http::ProbeClient::build(options).ok());
  options.timeout = 1s;
  options.max_redirects = -1;
  EXPECT_FALSE(http::ProbeClient::build(options).ok());
}

TEST(ProbeClient, NoServerIsAnError) {
  http::ProbeOptions options = with_helper();
  options.timeout = 5s;
  auto client = http::ProbeClient::build(options);
  ASSERT_TRUE(client.ok());
  // Port 1 on loopback: refused at once.
  EXPECT_FALSE(client->get_status("https://127.0.0.1:1/app").ok());
}

// An address cannot carry a second line to the helper: refused before any
// request goes out.
TEST_F(ProbeServer, AnAddressWithALineBreakIsNotSent) {
  auto client = http::ProbeClient::build(trusting());
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(client->get_status(url("/status/200?a") + "\n" + url("/status/207")).ok());
  EXPECT_FALSE(client->get_status(url("/status/207") + "\r").ok());
  EXPECT_TRUE(log_for("/status/207").empty());
}

// Whatever the helper does, the caller gets an error and never waits past
// the time-out for good: a helper that is not there, ends without a word,
// says something else or never answers (it is ended a moment after the
// time-out).
TEST(ProbeClient, AHelperThatFailsIsAnError) {
  auto missing = with_helper();
  missing.helper = "/nonexistent/probe-helper";
  EXPECT_FALSE(http::ProbeClient::build(missing).ok());

  for (const char* helper : {"/bin/true", "/bin/echo", "/usr/bin/yes", "/bin/sleep"}) {
    auto options = with_helper();
    options.helper = helper;
    options.timeout = 200ms;
    auto client = http::ProbeClient::build(options);
    ASSERT_TRUE(client.ok()) << helper;
    EXPECT_FALSE(client->get_status("https://127.0.0.1:1/app").ok()) << helper;
  }
}

}  // namespace

// Each request's helper reads the bundle when it starts, the one started
// early too: a bundle that changes on disk is read again by the next
// request, so a CA taken out of it is no longer trusted.
TEST_F(ProbeServer, AChangedTrustBundleIsReadAgain) {
  const fs::path bundle = *dir_ / "bundle.pem";
  const fs::path next = *dir_ / "bundle.next";
  auto replace_with = [&](const fs::path& source) {
    fs::copy_file(source, next, fs::copy_options::overwrite_existing);
    fs::rename(next, bundle);
  };
  auto options = trusting();
  options.ca_file = bundle;
  replace_with(*dir_ / "ca.pem");
  http::ProbeClient::prepare(options);
  auto trusted = probe("/status/200", options);
  ASSERT_TRUE(trusted.ok()) << trusted.error();

  // A bundle without our CA.
  replace_with("/etc/ssl/certs/ca-certificates.crt");
  EXPECT_FALSE(probe("/status/200", options).ok());
  // Gone altogether: the request fails rather than trusting what was read.
  fs::remove(bundle);
  EXPECT_FALSE(probe("/status/200", options).ok());

  replace_with(*dir_ / "ca.pem");
  auto again = probe("/status/200", options);
  EXPECT_TRUE(again.ok()) << again.error();
}

"""The local HTTPS "workspace": what the application host answers in a test.

Each test sets the answers per path (`route`), switches the certificate
(`use_certificate`) and reads what arrived: every request (`requests`), every
TLS handshake (`handshakes`), every connection (`connections`) and the JSON that test pages POST to /report
(`reports`). Test pages report to their own origin, so nothing but this
server needs to be reachable from the web view.
"""

import http.server
import json
import socket
import socketserver
import ssl
import threading
import time
from dataclasses import dataclass, field


@dataclass
class Response:
    status: int = 200
    body: bytes = b""
    headers: dict = field(default_factory=dict)
    # "normal", "silent" (read the request, never answer) or "endless"
    # (headers, then body bytes until the peer goes away); "cut" and "held"
    # announce the whole body and send only its first `sent` bytes (below).
    mode: str = "normal"
    sent: int = 0


def page(html: str, status: int = 200) -> Response:
    return Response(status, html.encode(), {"Content-Type": "text/html; charset=utf-8",
                                            "Cache-Control": "no-store"})


def text(status: int, body: str = "") -> Response:
    return Response(status, body.encode(), {"Content-Type": "text/plain; charset=utf-8"})


def redirect(location: str, status: int = 302) -> Response:
    return Response(status, b"", {"Location": location})


def silence() -> Response:
    return Response(mode="silent")


def endless() -> Response:
    return Response(mode="endless", headers={"Content-Type": "text/html; charset=utf-8"})


def cut_body(body: bytes, sent: int, headers=None) -> Response:
    """Announces all of `body` (Content-Length), sends its first `sent` bytes
    and ends the connection with a clean TLS close: a server that stops
    mid-body without an error on the wire."""
    return Response(200, body, dict(headers or {}), mode="cut", sent=sent)


def held_body(body: bytes, sent: int, headers=None) -> Response:
    """Announces all of `body`, sends its first `sent` bytes and then holds
    the connection open until the server stops."""
    return Response(200, body, dict(headers or {}), mode="held", sent=sent)


@dataclass
class Request:
    method: str
    path: str
    headers: list  # (name, value) in arrival order
    body: bytes
    connection: int  # the same number for requests on one connection
    at: float

    def header(self, name: str):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def header_names(self):
        return {key.lower() for key, _ in self.headers}


@dataclass
class Handshake:
    ok: bool
    detail: str
    connection: int
    at: float


@dataclass
class Connection:
    number: int
    requests: int = 0
    closed: bool = False


# Reports from test pages. Inline in each page so pages need no other asset.
REPORT_JS = """
function report(o) {
  return fetch("/report", {method: "POST", headers: {"Content-Type": "application/json"},
                           body: JSON.stringify(o), keepalive: true});
}
"""


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "workspace"
    sys_version = ""

    def log_message(self, *args):
        pass

    def _body(self) -> bytes:
        length = self.headers.get("Content-Length")
        if length:
            return self.rfile.read(int(length))
        if (self.headers.get("Transfer-Encoding") or "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return b""

    def _handle(self):
        owner = self.server.owner
        body = self._body()
        request = Request(self.command, self.path, list(self.headers.items()), body,
                          self.server.connection_of(self.connection), time.monotonic())
        owner._record(request)
        if self.command == "POST" and self.path == "/report":
            try:
                owner._report(json.loads(body.decode("utf-8")))
                self._send(text(204))
            except ValueError:
                self._send(text(400, "bad report"))
            return
        self._send(owner._next_response(self.path))

    def _send(self, response: Response):
        owner = self.server.owner
        if response.mode == "silent":
            owner._stopping.wait()
            self.close_connection = True
            return
        self.send_response(response.status)
        for key, value in response.headers.items():
            self.send_header(key, value)
        if response.mode == "endless":
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            chunk = b"<!-- " + b"x" * 65536 + b" -->\n"
            try:
                while not owner._stopping.is_set():
                    self.wfile.write(chunk)
                    owner._count_endless(len(chunk))
            except OSError:
                owner._endless_dropped()
            return
        self.send_header("Content-Length", str(len(response.body)))
        self.end_headers()
        if response.mode in ("cut", "held"):
            self.close_connection = True
            try:
                self.wfile.write(response.body[:response.sent])
                if response.mode == "held":
                    owner._stopping.wait()
                else:
                    self.connection.unwrap()  # close_notify: a clean end of the stream
            except (OSError, ValueError):
                pass
            return
        if self.command != "HEAD":
            self.wfile.write(response.body)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = _handle


class _TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, owner, address):
        self.owner = owner
        self._next_connection = 0
        self._connections = {}
        self._lock = threading.Lock()
        super().__init__(address, _Handler)

    def connection_of(self, sock) -> int:
        with self._lock:
            return self._connections.get(id(sock), -1)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread: a client that
        # stalls in it must not hold up the others.
        with self._lock:
            number = self._next_connection
            self._next_connection += 1
        request.settimeout(60)
        # As web servers do: otherwise Nagle's algorithm holds a small answer
        # behind the TLS session tickets until the client's delayed ACK, ~40 ms.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            tls = self.owner._context().wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.owner._handshake(Handshake(False, str(error), number, time.monotonic()))
            return
        self.owner._handshake(Handshake(True, tls.version() or "", number, time.monotonic()))
        with self._lock:
            self._connections[id(tls)] = number
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except OSError:
            pass
        finally:
            self.owner._closed(number)
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


class WorkspaceServer:
    def __init__(self, certificates: dict, default_name: str, address=("127.0.0.1", 443)):
        """`certificates` maps a name to (certificate path, key path)."""
        self._contexts = {}
        for name, (cert, key) in certificates.items():
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(str(cert), str(key))
            context.set_alpn_protocols(["http/1.1"])
            self._contexts[name] = context
        self._certificate = default_name
        self._routes = {}
        self._served = {}
        self.requests = []
        self.reports = []
        self.handshakes = []
        # One per connection: how many requests it carried, whether it ended.
        # A client that refuses the certificate after the handshake (libcurl
        # checks the name itself) shows as a closed connection without any.
        self.connections = []
        self.endless_bytes = 0
        self.endless_closed = 0  # endless bodies the client hung up on
        self._changed = threading.Condition()
        self._stopping = threading.Event()
        self._server = _TlsServer(self, address)
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.1}, daemon=True)

    # ------------------------------------------------------------ set-up
    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()

    def route(self, path: str, *responses: Response):
        """Answers for `path`, one per request in order; the last one repeats."""
        with self._changed:
            self._routes[path] = list(responses)
            self._served[path] = 0

    def use_certificate(self, name: str):
        with self._changed:
            self._certificate = name

    def reset_log(self):
        with self._changed:
            self.requests.clear()
            self.reports.clear()
            self.handshakes.clear()
            self.connections.clear()

    # ------------------------------------------------------------ reading
    def wait_for(self, predicate, timeout: float, what: str):
        """Waits until `predicate()` holds (evaluated under the log's lock) and
        returns its value; raises AssertionError naming `what` otherwise."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
                self._changed.wait(min(left, 0.25))

    def get_requests(self, path=None, method=None):
        with self._changed:
            return [r for r in self.requests
                    if (path is None or r.path == path) and (method is None or r.method == method)]

    def wait_request(self, path: str, count: int = 1, method: str = "GET", timeout: float = 30):
        return self.wait_for(
            lambda: (lambda found: found if len(found) >= count else None)(
                [r for r in self.requests if r.path == path and r.method == method]),
            timeout, f"{count} {method} {path}")

    def wait_report(self, event: str, timeout: float = 30):
        return self.wait_for(
            lambda: next((r for r in self.reports if r.get("event") == event), None),
            timeout, f"the page's report {event!r}")

    def quiet_for(self, seconds: float):
        """Returns once no request has arrived for `seconds` (bounded by 4x)."""
        deadline = time.monotonic() + 4 * seconds
        while time.monotonic() < deadline:
            with self._changed:
                last = max((r.at for r in self.requests), default=0.0)
            idle = time.monotonic() - last
            if idle >= seconds:
                return
            time.sleep(seconds - idle)

    # ------------------------------------------------------------ internals
    def _context(self):
        with self._changed:
            return self._contexts[self._certificate]

    def _record(self, request):
        with self._changed:
            self.requests.append(request)
            for connection in self.connections:
                if connection.number == request.connection:
                    connection.requests += 1
            self._changed.notify_all()

    def _report(self, value):
        with self._changed:
            self.reports.append(value if isinstance(value, dict) else {"value": value})
            self._changed.notify_all()

    def _handshake(self, handshake):
        with self._changed:
            self.handshakes.append(handshake)
            self.connections.append(Connection(handshake.connection))
            self._changed.notify_all()

    def _closed(self, number):
        with self._changed:
            for connection in self.connections:
                if connection.number == number:
                    connection.closed = True
            self._changed.notify_all()

    def _endless_dropped(self):
        with self._changed:
            self.endless_closed += 1
            self._changed.notify_all()

    def _count_endless(self, n):
        with self._changed:
            self.endless_bytes += n

    def _next_response(self, full_path: str) -> Response:
        with self._changed:
            path = full_path if full_path in self._routes else full_path.split("?", 1)[0]
            responses = self._routes.get(path)
            if not responses:
                return text(404, "no such test route")
            index = min(self._served[path], len(responses) - 1)
            self._served[path] += 1
            return responses[index]


def port_open(host: str, port: int) -> bool:
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False

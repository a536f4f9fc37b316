"""The launcher's hand-over: one probe of the application URL, then the web
view's own load of it, or the launcher's sentence when the workspace cannot
be reached."""

import os
import pathlib
import signal

from harness import launcher, server

# libcurl's own request headers; anything beyond them would be the program's.
PROBE_HEADERS = {"host", "accept"}


def _window_region(e2e, app):
    window = e2e.main_window(app)
    return e2e.display.geometry(window)


def _assert_probe(request, e2e):
    assert request.method == "GET" and request.path == "/app"
    assert request.body == b"", "the probe sent a body"
    assert request.header_names() <= PROBE_HEADERS, f"probe headers {request.headers}"
    assert request.header("Host") == e2e.host


def _running(command):
    """Live processes named `command` (an ended one waiting to be reaped is not)."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if not entry.name.isdigit():
                continue
            name, rest = (entry / "stat").read_text().split("(", 1)[1].rsplit(")", 1)
            if name == command and rest.split()[0] != "Z":
                found.append(int(entry.name))
        except OSError:
            pass  # gone meanwhile
    return found


def _assert_web_view_load(request):
    assert request.method == "GET" and request.path == "/app"
    assert "AppleWebKit" in (request.header("User-Agent") or ""), request.headers


def _assert_launcher_failed(e2e, app, sentence):
    """The launcher shows `sentence` in its failed state and the web view never
    loads the workspace."""
    region = _window_region(e2e, app)
    e2e.display.wait_image(launcher.failed, 25, "the launcher's failed state", region=region)
    assert launcher.error_sentence(e2e.display, region) == sentence
    e2e.server.quiet_for(1.0)
    loads = [r for r in e2e.server.get_requests("/app") if r.header("User-Agent")]
    assert loads == [], "the web view loaded the workspace after all"
    assert app.alive()


def test_probe_then_web_view_load(e2e):
    e2e.server.route("/app", launcher.workspace_page())
    app = e2e.start_app()
    head = e2e.server.wait_report("head")
    # The bridge object is in place before the page's first own script.
    assert head["desktop"] == "object" and head["invoke"] == "function", head
    assert head["href"] == e2e.app_url

    e2e.server.quiet_for(1.0)
    probe, load, *more = e2e.server.get_requests("/app")
    assert more == [], f"{len(more)} more GET /app"
    _assert_probe(probe, e2e)
    # The engine's early connection to the workspace asks for nothing: the
    # probe is the first request the server sees.
    assert e2e.server.get_requests()[0] is probe, e2e.server.get_requests()
    _assert_web_view_load(load)
    assert probe.connection != load.connection
    assert app.alive()
    # The probe came from the helper process, which has ended; the client
    # itself never maps the HTTP and TLS libraries it used.
    assert _running("lumvane-probe") == [], "the probe's helper is still running"
    maps = pathlib.Path(f"/proc/{app.process.pid}/maps").read_text()
    assert "libcurl" not in maps and "libssl" not in maps, "the client maps the probe's libraries"


def test_status_table(e2e):  # limit: 120
    hand_over = [200, 301, 401, 403, 404, 499, 600]
    unavailable = [500, 502, 503, 599]
    for status in hand_over + unavailable:
        print(f"status {status}", flush=True)  # names the case a failure belongs to
        e2e.server.reset_log()
        # 301 without a Location: the probe cannot follow it and takes it as an answer.
        e2e.server.route("/app", server.text(status, f"status {status}"))
        app = e2e.start_app()
        probe = e2e.server.wait_request("/app")[0]
        _assert_probe(probe, e2e)
        if status in hand_over:
            load = e2e.server.wait_request("/app", count=2, timeout=20)[1]
            _assert_web_view_load(load)
        else:
            _assert_launcher_failed(e2e, app, launcher.UNAVAILABLE)
            assert len(e2e.server.get_requests("/app")) == 1, f"status {status}"
        e2e.stop_app(app)


def _chain(e2e, hops):
    """/app redirects through `hops` redirects in all, then a workspace page."""
    names = ["/app"] + [f"/hop{i}" for i in range(1, hops + 1)]
    for current, following in zip(names, names[1:]):
        e2e.server.route(current, server.redirect(following, 302 if current == "/app" else 307))
    e2e.server.route(names[-1], launcher.workspace_page())
    return names


def test_three_redirects_hand_over(e2e):
    names = _chain(e2e, 3)
    app = e2e.start_app()
    # The probe follows the whole chain to the final answer, then the web view
    # loads the application URL itself.
    e2e.server.wait_request("/app", count=2)
    e2e.server.wait_report("head")
    first = [r.path for r in e2e.server.get_requests()][:len(names)]
    assert first == names, first
    assert app.alive()


def test_four_redirects_do_not_hand_over(e2e):
    names = _chain(e2e, 4)
    app = e2e.start_app()
    _assert_launcher_failed(e2e, app, launcher.NO_CONNECTION)
    # The fourth redirect ends the probe: its target is never asked for.
    paths = [r.path for r in e2e.server.get_requests()]
    assert paths == names[:4], paths


def test_wrong_name_certificate(e2e):
    e2e.server.use_certificate("wrong-name")
    e2e.server.route("/app", launcher.workspace_page())
    app = e2e.start_app()
    # The probe hangs up without asking anything over the unverified connection.
    e2e.server.wait_for(lambda: any(c.closed and c.requests == 0
                                    for c in e2e.server.connections), 20,
                        "the probe to drop the connection")
    _assert_launcher_failed(e2e, app, launcher.NO_CONNECTION)
    assert e2e.server.get_requests() == [], "a request went over an unverified connection"


def test_endless_body_does_not_hold_the_hand_over(e2e):
    # The probe gets a body that never ends; the web view then gets the page.
    e2e.server.route("/app", server.endless(), launcher.workspace_page())
    app = e2e.start_app()
    e2e.server.wait_report("head")
    probe, load = e2e.server.get_requests("/app")[:2]
    _assert_probe(probe, e2e)
    _assert_web_view_load(load)
    # The probe hung up on the body instead of reading it.
    e2e.server.wait_for(lambda: e2e.server.endless_closed >= 1, 10,
                        "the probe to drop the endless body")
    assert app.alive()


def test_silent_server(e2e):  # limit: 90
    # The server takes the request and never answers: the probe's own limit ends it.
    e2e.server.route("/app", server.silence())
    app = e2e.start_app()
    e2e.server.wait_request("/app")
    e2e.display.wait_image(launcher.connecting, 10, "the launcher connecting",
                           region=_window_region(e2e, app))
    _assert_launcher_failed(e2e, app, launcher.NO_CONNECTION)
    assert len(e2e.server.get_requests("/app")) == 1


def test_a_killed_client_takes_its_probe_along(e2e):
    # Killed while its probe waits on a silent server, the client takes the
    # helper making the request with it, instead of leaving it to run out
    # its 15 s for no one.
    e2e.server.route("/app", server.silence())
    app = e2e.start_app()
    e2e.server.wait_request("/app")
    assert _running("lumvane-probe"), "no probe helper while the request is under way"
    os.kill(app.process.pid, signal.SIGKILL)
    app.process.wait(10)
    e2e.server.wait_for(lambda: not _running("lumvane-probe"), 5, "the probe helper to end")


EXPORT_CALLS = [
    ["export_begin", {"name": "report.pdf"}],
    ["export_chunk", {"id": "1", "offset": 0, "bytes": [1, 2, 3]}],
    ["export_cancel", {"id": "1"}],
    ["export_finish", {"id": "1", "size": 3}],
]


def test_workspace_page_refusals(e2e):
    refused = ([["open_workspace", {}]] + EXPORT_CALLS
               + [["open_external", {"url": "https://example.com/"}],
                  ["plugin:lumvane-print|print_current", {}]])
    calls = refused + [["native_leave_complete", {"nonce": "1-0"}]]
    e2e.server.route("/app", launcher.calls_page(calls))
    app = e2e.start_app()
    results = e2e.server.wait_report("calls")["results"]
    by_name = {r["name"]: r for r in results}
    assert [r["name"] for r in results] == [c[0] for c in calls]
    for name, _ in refused:
        outcome = by_name[name]
        assert outcome == {"name": name, "ok": False, "type": "string",
                           "text": f"Command {name} not allowed by ACL"}, outcome
    # The one command this page may call passes the check and answers for itself.
    assert by_name["native_leave_complete"] == {
        "name": "native_leave_complete", "ok": False, "type": "string",
        "text": "The close request has expired."}, by_name["native_leave_complete"]
    # Refused calls reach nothing: the window still shows the workspace.
    assert len(e2e.server.get_requests("/app")) == 2
    assert app.alive()

"""The navigation policy seen from outside: where the main window may go, what
reaches the desktop's default handler (a recording handler in the test's
home), which new windows open."""

import json

from harness import launcher, nav, server
from harness.nav import target

# A catch-all for the schemes the policy must never hand over: registered so
# that a hand-over would show, rather than fail quietly for want of a handler.
NEVER = ("elsewhere", ("tel", "ftp"))


def _stayed(session, names, href):
    stayed = {r["name"]: r["href"] for r in session.wait_reports("stayed", len(names))}
    assert stayed == {name: href for name in names}, stayed


def _no_new_page(e2e, session):
    # The probe and the web view's one load: nothing navigated since.
    assert len(e2e.server.get_requests("/app")) == 2
    assert len(session.reports("show")) == 1
    paths = {r.path for r in e2e.server.get_requests()} - {"/app", "/report"}
    assert paths == set(), f"requests for {paths}"


def test_external_links_go_to_the_default_handler(e2e):
    links = [
        # (written in the page, as the handler receives it)
        ("https://EXAMPLE.com:443/docs/a b?page=2#intro",
         "https://example.com/docs/a%20b?page=2#intro"),
        ("http://example.org", "http://example.org/"),
        ("mailto:team@example.com?subject=Hello", "mailto:team@example.com?subject=Hello"),
        # The application's host, but not its origin.
        (f"http://{e2e.host}/app", f"http://{e2e.host}/app"),
        (f"https://{e2e.host}:8443/app", f"https://{e2e.host}:8443/app"),
    ]
    e2e.server.route("/app", nav.bands_page(
        [target(f"link{i}", href=written) for i, (written, _) in enumerate(links)]))
    session = nav.Session(e2e).start()

    for i, (written, handed) in enumerate(links):
        session.click_band(i, len(links))
        got = session.recorder.wait_lines(i + 1)
        assert got[i] == handed, f"{written!r} reached the handler as {got[i]!r}"

    _stayed(session, [f"link{i}" for i in range(len(links))], e2e.app_url)
    nav.settle(e2e)
    assert len(session.recorder.lines()) == len(links)
    _no_new_page(e2e, session)
    assert session.windows() == [session.window]


def test_redirect_out_of_the_workspace_is_handed_over(e2e):
    # A workspace address that redirects elsewhere: the redirect is a
    # navigation of its own and is decided before it goes out.
    landing = "https://elsewhere.lumvane.example/landing?from=redirect"
    e2e.server.route("/app", nav.bands_page([target("out", href="/out")]))
    e2e.server.route("/out", server.redirect(landing))
    session = nav.Session(e2e).start()

    session.click_band(0, 1)
    assert session.recorder.wait_lines(1) == [landing]
    _stayed(session, ["out"], e2e.app_url)
    nav.settle(e2e)
    assert len(e2e.server.get_requests("/out")) == 1
    # The other host resolves to this server: a load would have shown as a
    # handshake that failed on the certificate's name.
    assert all(h.ok for h in e2e.server.handshakes), e2e.server.handshakes
    assert len(session.reports("show")) == 1


def test_blocked_addresses_open_nothing(e2e):
    blocked = ["tel:+15551234567", "ftp://example.com/file.txt",
               "https://user:secret@example.com/", "http://user@example.org/"]
    sentinel = "https://example.com/after"
    e2e.server.route("/app", nav.bands_page(
        [target(f"blocked{i}", href=href) for i, href in enumerate(blocked)]
        + [target("sentinel", href=sentinel)]))
    session = nav.Session(e2e, extra_recorders=[NEVER]).start()

    for i in range(len(blocked)):
        session.click_band(i, len(blocked) + 1)
    _stayed(session, [f"blocked{i}" for i in range(len(blocked))], e2e.app_url)
    # The handler is started in the order of the clicks: once the last click's
    # address is there, none of the others is on its way.
    session.click_band(len(blocked), len(blocked) + 1)
    assert session.recorder.wait_lines(1) == [sentinel]
    nav.settle(e2e)
    assert session.recorder.lines() == [sentinel]
    assert session.others[0].lines() == []
    _no_new_page(e2e, session)


def test_frame_of_another_origin_is_not_loaded(e2e):
    other = "https://elsewhere.lumvane.example/frame?origin=other"
    frames = (f'<iframe src="{other}"></iframe>'
              '<iframe src="/frame?origin=same"></iframe>')
    e2e.server.route("/app", launcher.workspace_page(body=frames))
    e2e.server.route("/frame", server.page(
        f"<!doctype html><script>{server.REPORT_JS}"
        "report({event: 'frame', href: location.href});</script>"))
    session = nav.Session(e2e).start()

    frame = e2e.server.wait_report("frame")
    assert frame["href"] == f"https://{e2e.host}/frame?origin=same"
    assert session.recorder.wait_lines(1) == [other]
    nav.settle(e2e)
    assert session.recorder.lines() == [other]
    assert [r.path for r in e2e.server.get_requests("/frame?origin=same")] == ["/frame?origin=same"]
    assert e2e.server.get_requests("/frame?origin=other") == []
    # The other host resolves to this server: a load would have shown as a
    # handshake that failed on the certificate's name.
    assert all(h.ok for h in e2e.server.handshakes), e2e.server.handshakes
    assert len([r for r in e2e.server.reports if r.get("event") == "frame"]) == 1
    assert len(e2e.server.get_requests("/app")) == 2


def _opens(name, *arguments):
    call = f"window.open({', '.join(arguments)})"
    return target(name, onclick=f"report({{event: 'opened', name: '{name}', "
                                f"window: {call} !== null}})")


def test_window_open(e2e):
    outside = "https://example.com/popup?from=open"
    # A page the workspace made itself; it reports to the workspace's origin,
    # which is its own.
    blob_page = (f"<script>fetch('https://{e2e.host}/report', {{method: 'POST', "
                 "body: JSON.stringify({event: 'blob', href: location.href})})</script>")
    buttons = [
        _opens("blank"),
        _opens("launcher", "'lumvane://localhost/index.html'"),
        _opens("outside", f"'{outside}'"),
        # In an inline handler a bare `URL` is the document's address.
        _opens("blob", f"window.URL.createObjectURL(new Blob([{json.dumps(blob_page)}], "
                       "{type: 'text/html'}))"),
        _opens("workspace", "'/second?from=open'", "'_blank'", "'width=640,height=480'"),
    ]
    e2e.server.route("/app", nav.bands_page(buttons))
    # The new window's page tries the one command the main window's workspace
    # page may call.
    e2e.server.route("/second", launcher.calls_page([["native_leave_complete", {"nonce": "1-0"}]]))
    session = nav.Session(e2e).start()

    for i in range(3):
        session.click_band(i, len(buttons))
    assert session.recorder.wait_lines(1) == [outside]
    opened = {r["name"]: r["window"] for r in session.wait_reports("opened", 3)}
    assert opened == {"blank": False, "launcher": False, "outside": False}, opened
    nav.settle(e2e)
    assert session.windows() == [session.window]
    assert e2e.server.get_requests("/second") == []

    session.click_band(3, len(buttons))
    blob = e2e.server.wait_report("blob")
    assert blob["href"].startswith(f"blob:https://{e2e.host}/"), blob
    before = set(session.wait_windows(2))

    session.click_band(4, len(buttons))
    popup, = set(session.wait_windows(3)) - before
    second = e2e.server.wait_for(
        lambda: next((r for r in e2e.server.reports
                      if r.get("event") == "head" and "/second" in r["href"]), None),
        15, "the second window's page")
    assert second["href"] == f"https://{e2e.host}/second?from=open"
    # Sized from the request's window features.
    assert (second["width"], second["height"]) == (640, 480), second
    assert e2e.display.geometry(popup)[2:] == (640, 480)
    opened = {r["name"]: r["window"] for r in session.wait_reports("opened", 5)}
    assert opened["blob"] is True and opened["workspace"] is True, opened
    # It is not the main window: its page is refused.
    assert e2e.server.wait_report("calls")["results"] == [{
        "name": "native_leave_complete", "ok": False, "type": "string",
        "text": "Command native_leave_complete not allowed by ACL"}]

    nav.settle(e2e)
    assert session.recorder.lines() == [outside]
    # The main window stayed on its page.
    assert len(e2e.server.get_requests("/app")) == 2
    assert len(session.reports("show")) == 1
    assert session.app.alive()


def test_window_open_without_a_click(e2e):
    # Scripts that open windows while the page loads, with no click: each
    # request reaches the policy all the same.
    outside = "https://example.com/scripted?from=load"
    opens = [("outside", outside), ("launcher", "lumvane://localhost/index.html"),
             ("workspace", "/second?from=load")]
    script = "".join(f"report({{event: 'opened', name: '{name}', "
                     f"window: window.open({json.dumps(address)}) !== null}});\n"
                     for name, address in opens)
    e2e.server.route("/app", nav.bands_page([], script=script))
    e2e.server.route("/second", launcher.workspace_page(body="<p>second</p>"))
    session = nav.Session(e2e, extra_recorders=[NEVER]).start()

    assert session.recorder.wait_lines(1) == [outside]
    opened = {r["name"]: r["window"] for r in session.wait_reports("opened", len(opens))}
    assert opened == {"outside": False, "launcher": False, "workspace": True}, opened
    session.wait_windows(2)
    nav.settle(e2e)
    assert session.recorder.lines() == [outside]
    assert session.others[0].lines() == []
    assert [r.path for r in e2e.server.get_requests("/second?from=load")] == ["/second?from=load"]
    assert len(e2e.server.get_requests("/app")) == 2


def test_new_window_links_open_nothing(e2e):
    # The opener's page script takes these clicks over and asks for a command
    # that no page may call: nothing opens, and nothing reaches the policy.
    links = [
        target("blank", href="https://example.com/blank", attrs={"target": "_blank"}),
        target("blank-tel", href="tel:+15551234567", attrs={"target": "_blank"}),
        target("ctrl", href="https://example.com/ctrl"),
        target("shift", href="https://example.com/shift"),
        target("sentinel", href="https://example.com/after"),
    ]
    direct = """
window.__DESKTOP__.core.invoke("plugin:opener|open_url", {url: "https://example.com/direct"})
  .then((value) => report({event: "direct", ok: true, value}),
        (failure) => report({event: "direct", ok: false, text: String(failure)}));
"""
    e2e.server.route("/app", nav.bands_page(links, script=direct))
    session = nav.Session(e2e, extra_recorders=[NEVER]).start()
    assert e2e.server.wait_report("direct") == {
        "event": "direct", "ok": False,
        "text": "Command plugin:opener|open_url not allowed by ACL"}

    session.click_band(0, len(links))
    session.click_band(1, len(links))
    session.click_band(2, len(links), modifiers="ctrl")
    session.click_band(3, len(links), modifiers="shift")
    clicks = {r["name"]: r["prevented"] for r in session.wait_reports("click", 4)}
    assert clicks == {"blank": True, "blank-tel": True, "ctrl": True, "shift": True}, clicks
    _stayed(session, ["blank", "blank-tel", "ctrl", "shift"], e2e.app_url)

    session.click_band(4, len(links))
    assert session.recorder.wait_lines(1) == ["https://example.com/after"]
    nav.settle(e2e)
    assert session.recorder.lines() == ["https://example.com/after"]
    assert session.others[0].lines() == []
    assert session.windows() == [session.window]
    _no_new_page(e2e, session)

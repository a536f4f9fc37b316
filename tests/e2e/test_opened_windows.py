"""Windows the workspace opens: they show the workspace and nothing else,
whoever sends them elsewhere (their own page, a server's redirect, their
opener), and they close as a browser tab closes."""

from harness import nav, server
from harness.context import WRONG_NAME_HOST
from harness.nav import target

# Resolves to the test server, whose certificate does not name it: a load
# there shows as a handshake that failed.
ELSEWHERE = f"https://{WRONG_NAME_HOST}"

# Opens the window the test then drives from the opener; `where` reports what
# it shows (an address of another origin could not be read from here).
_OPENER = """
function where(step) {
  let href;
  try { href = window.w.location.href; } catch (e) { href = "unreadable: " + e.name; }
  report({event: "where", step, href});
}
"""


def _open(address):
    return target("open", onclick=f"window.w = window.open('{address}', '_blank', "
                                  "'width=640,height=480'); "
                                  "report({event: 'opened', ok: window.w !== null})")


def _send(name, address):
    return target(name, onclick=f"window.w.location = '{address}'")


def _popup(session, count=2):
    main = session.window
    found = [w for w in session.wait_windows(count) if w != main]
    assert len(found) == count - 1, found
    return found[-1]


def _where(session, index, count, step):
    session.click_band(index, count)
    found = session.e2e.server.wait_for(
        lambda: next((r for r in session.e2e.server.reports
                      if r.get("event") == "where" and r.get("step") == step), None),
        15, f"where the window is after {step!r}")
    return found["href"]


def test_opened_window_stays_on_the_workspace(e2e):
    away = f"{ELSEWHERE}/away?by=opener"
    landing = f"{ELSEWHERE}/landing?by=redirect"
    second = f"https://{e2e.host}/second"
    buttons = [_open("/second"), _send("away", away), _send("redirect", "/out"),
               _send("launcher", "lumvane://localhost/index.html"),
               _send("data", "data:text/html,<p>data</p>"),
               target("where", onclick="where(window.__step)")]
    count = len(buttons)
    e2e.server.route("/app", nav.bands_page(buttons, script=_OPENER))
    e2e.server.route("/second", nav.bands_page([target("second")]))
    e2e.server.route("/out", server.redirect(landing))
    session = nav.Session(e2e).start()

    session.click_band(0, count)
    _popup(session)
    e2e.server.wait_for(lambda: any(r.get("event") == "head" and r["href"] == second
                                    for r in e2e.server.reports), 15, "the second page")

    # The opener sends it to another origin: handed to the desktop, and the
    # window stays where it was.
    session.click_band(1, count)
    assert session.recorder.wait_lines(1) == [away]
    # A workspace address that the server redirects elsewhere: the redirect
    # is decided like any navigation.
    session.click_band(2, count)
    e2e.server.wait_request("/out")
    assert session.recorder.wait_lines(2) == [away, landing]
    # Neither the launcher nor a page of no origin.
    session.click_band(3, count)
    session.click_band(4, count)
    nav.settle(e2e)

    session.click_band(5, count)
    where = e2e.server.wait_report("where")
    assert where["href"] == second, where
    assert session.recorder.lines() == [away, landing]
    assert all(h.ok for h in e2e.server.handshakes), e2e.server.handshakes
    # The second page loaded once and is still the one on show.
    assert len(e2e.server.get_requests("/second")) == 1
    assert [r["href"] for r in session.reports("show")] == [e2e.app_url, second]
    assert len(session.windows()) == 2
    assert session.app.alive()


def test_opened_window_whose_first_page_redirects_away(e2e):
    # A window opened for the workspace whose first answer sends it to
    # another origin: that origin's page never loads in it.
    landing = f"{ELSEWHERE}/landing?from=first-load"
    buttons = [_open("/go"), target("where", onclick="where('first')")]
    e2e.server.route("/app", nav.bands_page(buttons, script=_OPENER))
    e2e.server.route("/go", server.redirect(landing))
    session = nav.Session(e2e).start()

    session.click_band(0, len(buttons))
    e2e.server.wait_request("/go")
    assert session.recorder.wait_lines(1) == [landing]
    nav.settle(e2e)
    # It is left empty, as a tab whose navigation was blocked: the opener's
    # blank page, which it may still read.
    assert _where(session, 1, len(buttons), "first") == "about:blank"
    assert session.recorder.lines() == [landing]
    assert all(h.ok for h in e2e.server.handshakes), e2e.server.handshakes
    assert len(session.windows()) == 2


_KEEPS_WORK = """
window.addEventListener("beforeunload", (event) => {
  report({event: "beforeunload", href: location.href});
  event.preventDefault();
  event.returnValue = "";
});
"""


BAND = "#2050a0"  # the first band of a page of targets


def _asking(image) -> bool:
    """The engine's leave dialog dims the page behind it."""
    return image.count(BAND) < image.width * image.height // 10


def _page_only(image) -> bool:
    return image.count(BAND) > image.width * image.height // 2


def test_closing_an_opened_window_asks_its_page(e2e):
    buttons = [_open("/editor"), _open("/plain")]
    e2e.server.route("/app", nav.bands_page(buttons, script=_OPENER))
    e2e.server.route("/editor", nav.bands_page([target("edit")], script=_KEEPS_WORK))
    e2e.server.route("/plain", nav.bands_page([target("plain")]))
    session = nav.Session(e2e).start()
    display = e2e.display
    session.click_band(0, len(buttons))
    popup = _popup(session)
    e2e.server.wait_for(lambda: any(r.get("event") == "show" and r["href"].endswith("/editor")
                                    for r in e2e.server.reports), 15, "the editor page")
    # The engine asks only for a page the user has worked in.
    region = display.geometry(popup)
    x, y, width, height = region
    display.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
    display.xdotool("mousemove", "0", "0")
    session.wait_reports("click", 2)

    # The window manager's close: the page asks, the user stays.
    display.activate(popup)
    display.key("alt+F4")
    assert session.wait_reports("beforeunload", 1)[0]["href"].endswith("/editor")
    display.wait_image(_asking, 15, "the engine's leave dialog", region=region)
    display.key("Escape")
    display.wait_image(_page_only, 15, "the page without the dialog", region=region)
    nav.settle(e2e)
    assert popup in session.windows()

    # Asked again, the user leaves: the window goes, the application stays.
    display.activate(popup)
    display.key("alt+F4")
    session.wait_reports("beforeunload", 2)
    display.wait_image(_asking, 15, "the engine's leave dialog", region=region)
    display.key("Return")
    assert session.wait_windows(1) == [session.window]

    # A page with nothing to keep closes at once.
    session.click_band(1, len(buttons))
    plain = _popup(session)
    e2e.server.wait_for(lambda: any(r.get("event") == "show" and r["href"].endswith("/plain")
                                    for r in e2e.server.reports), 15, "the plain page")
    display.activate(plain)
    display.key("alt+F4")
    assert session.wait_windows(1) == [session.window]
    nav.settle(e2e)
    assert len(session.reports("beforeunload")) == 2
    assert session.app.alive()
    # The workspace page was never asked to leave or reloaded.
    assert len(e2e.server.get_requests("/app")) == 2

"""The application menu, driven with its keys and through the menu bar with
the keyboard: reload with and without the leave handshake, back and forward,
open in browser, print, full screen, and Quit with unsaved work."""

from harness import launcher, nav, server
from harness.nav import target

# Menus and items by their place in the bar; separators are skipped.
WORKSPACE_MENU, WINDOW_MENU = 2, 3
OPEN_IN_BROWSER = 4  # Back, Forward, Reload workspace, Print, Open in browser
TOGGLE_FULLSCREEN = 2  # Minimize, Maximize, Toggle fullscreen, Close Window


def _probes(e2e):
    """GET /app from the hand-over probe (libcurl), not from the web view."""
    return [r for r in e2e.server.get_requests("/app")
            if "AppleWebKit" not in (r.header("User-Agent") or "")]


def _launcher_failed(e2e, session):
    e2e.display.wait_image(launcher.failed, 25, "the launcher's failed state",
                           region=e2e.display.geometry(session.window))


def _keys_seen(session):
    return [r["key"] for r in session.reports("key")]


def test_reload_on_the_launcher_is_immediate(e2e):
    e2e.server.route("/app", server.text(500, "maintenance"))
    session = nav.Session(e2e).start(wait_for_page=False)
    e2e.server.wait_request("/app")
    _launcher_failed(e2e, session)

    session.key("ctrl+r")
    # The reloaded launcher asks for the workspace again: a second probe.
    e2e.server.wait_request("/app", count=2)
    _launcher_failed(e2e, session)
    nav.settle(e2e)
    assert len(_probes(e2e)) == 2 == len(e2e.server.get_requests("/app"))
    assert session.app.alive()


def test_reload_on_the_workspace_asks_the_page_first(e2e):
    e2e.server.route("/app", nav.bands_page([target("complete")], hold_leave=True))
    session = nav.Session(e2e).start()

    session.key("ctrl+r")
    leave = session.wait_reports("leave", 1)[0]
    assert leave["href"] == e2e.app_url
    nav.settle(e2e)
    # Held: no reload while the page has not answered.
    assert len(e2e.server.get_requests("/app")) == 2
    assert len(session.reports("show")) == 1
    assert "r" not in _keys_seen(session)

    session.click_band(0, 1)
    e2e.server.wait_request("/app", count=3)
    assert [s["href"] for s in session.wait_reports("show", 2)] == [e2e.app_url] * 2
    assert len(_probes(e2e)) == 1

    # The reloaded page is asked anew.
    session.key("ctrl+r")
    assert len(session.wait_reports("leave", 2)) == 2
    nav.settle(e2e)
    assert len(e2e.server.get_requests("/app")) == 3


def test_back_and_forward(e2e):
    two = f"https://{e2e.host}/two"
    e2e.server.route("/app", nav.bands_page([target("next", href="/two")]))
    e2e.server.route("/two", nav.bands_page([target("nothing", onclick="")]))
    session = nav.Session(e2e).start()

    session.click_band(0, 1)
    session.wait_reports("show", 2)
    session.key("ctrl+bracketleft")
    session.wait_reports("show", 3)
    session.key("ctrl+bracketright")
    shows = [s["href"] for s in session.wait_reports("show", 4)]
    assert shows == [e2e.app_url, two, e2e.app_url, two], shows
    # The keys were the menu's, not the page's.
    assert not {"[", "]"} & set(_keys_seen(session)), _keys_seen(session)
    assert session.recorder.lines() == []


def test_open_in_browser(e2e):
    # On the launcher the item does nothing.
    e2e.server.route("/app", server.text(500, "maintenance"))
    session = nav.Session(e2e).start(wait_for_page=False)
    e2e.server.wait_request("/app")
    _launcher_failed(e2e, session)
    session.menu(WORKSPACE_MENU, OPEN_IN_BROWSER)

    # On the workspace it hands over the page's whole address. The page moves
    # itself to an address with a query and a fragment first.
    full = f"https://{e2e.host}/app?view=doc&id=42#section-3"
    e2e.server.route("/app", nav.bands_page(
        [target("page")],
        script='if (!location.search) location.replace("/app?view=doc&id=42#section-3");'))
    session.key("ctrl+r")
    assert session.wait_reports("show", 1)[0]["href"] == full
    session.menu(WORKSPACE_MENU, OPEN_IN_BROWSER)
    # Menu events are handled in order: the launcher's came first.
    assert session.recorder.wait_lines(1) == [full]
    nav.settle(e2e)
    assert session.recorder.lines() == [full]
    assert len(session.reports("show")) == 1


def _print_and_cancel(e2e, session):
    session.key("ctrl+p")
    dialog = e2e.display.wait_window("^Print$", 15, alive=session.app.alive)
    e2e.display.activate(dialog)
    e2e.display.key("Escape")
    nav.wait_gone(e2e, "^Print$")
    assert session.app.alive()
    assert session.windows() == [session.window]


def test_print_opens_the_print_dialog(e2e):
    # The launcher prints as readily as the workspace.
    e2e.server.route("/app", server.text(500, "maintenance"))
    session = nav.Session(e2e).start(wait_for_page=False)
    _launcher_failed(e2e, session)
    _print_and_cancel(e2e, session)

    e2e.server.route("/app", nav.bands_page([target("page")]))
    session.key("ctrl+r")
    session.wait_reports("show", 1)
    _print_and_cancel(e2e, session)
    assert "p" not in _keys_seen(session)


def test_toggle_fullscreen_twice(e2e):
    e2e.server.route("/app", nav.bands_page([target("page")]))
    session = nav.Session(e2e).start()
    first = e2e.display.geometry(session.window)
    screen = (0, 0) + e2e.display.size

    session.menu(WINDOW_MENU, TOGGLE_FULLSCREEN)
    e2e.display.wait_geometry(session.window, lambda g: g == screen, 10, "full screen")
    session.menu(WINDOW_MENU, TOGGLE_FULLSCREEN)
    back = e2e.display.wait_geometry(session.window, lambda g: g[2:] == first[2:], 10,
                                     f"the first size {first[2:]}")
    assert back == first, f"{first} became {back}"


def test_quit_with_unsaved_work(e2e):
    e2e.server.route("/app", nav.bands_page([target("page")], hold_leave=True))
    session = nav.Session(e2e).start()
    # The page holds a close: its work is unsaved.
    session.key("ctrl+w")
    session.wait_reports("leave", 1)
    nav.settle(e2e)
    assert session.windows() == [session.window]

    session.key("ctrl+q")
    assert session.app.wait(20) == 0
    nav.settle(e2e, 0.5)
    assert len(session.reports("leave")) == 1
    assert launcher.significant_stderr(session.app.stderr()) == []

"""The web view's own context menu in the main window: its Reload asks the
workspace page first, as the menu's Reload workspace does."""

from harness import nav

# An empty page (its whole view can be right-clicked) that holds every leave
# request and completes the last one on the key "c".
_COMPLETE_ON_KEY = """
window.addEventListener("keydown", (e) => {
  if (e.key === "c" && completeLeave) completeLeave();
});
"""
MENU = "#ffffff"


def _open_context_menu(e2e, session):
    region = session.view_region()
    x, y, width, height = region
    e2e.display.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "3")
    e2e.display.wait_image(lambda image: image.count(MENU) > 2000, 15, "the context menu",
                           region=region)


def test_context_menu_reload_asks_the_page_first(e2e):
    e2e.server.route("/app", nav.bands_page([], hold_leave=True, script=_COMPLETE_ON_KEY))
    session = nav.Session(e2e).start()
    session.focus()

    _open_context_menu(e2e, session)
    # The item's mnemonic, as a user picks it with the keyboard.
    e2e.display.key("r")
    assert session.wait_reports("leave", 1)[0]["href"] == e2e.app_url
    nav.settle(e2e)
    # Held: nothing reloaded while the page has not answered.
    assert len(e2e.server.get_requests("/app")) == 2
    assert len(session.reports("show")) == 1

    # The page completes: the reload goes.
    e2e.display.key("c")
    e2e.server.wait_request("/app", count=3)
    assert [s["href"] for s in session.wait_reports("show", 2)] == [e2e.app_url] * 2
    nav.settle(e2e)
    assert len(session.reports("leave")) == 1
    assert session.recorder.lines() == []

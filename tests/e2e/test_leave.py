"""The leave handshake as a user meets it: closing the window through the
window manager asks the workspace page first, and the page, its own
beforeunload handlers or the user (through the page's boxes) decide."""

import json

from harness import launcher, leave_pages, server, wm

CHANGED = "The workspace stayed open. The workspace changed. Request the action again."
SAVE_FIRST = "Save your changes or discard them in the editor before closing or reloading Lumvane."
CONTINUE = "Continue closing or reloading Lumvane? Make sure your work has finished saving."


def _open_workspace(e2e, page):
    e2e.server.route("/app", page)
    app = e2e.start_app()
    window = e2e.main_window(app)
    leave_pages.wait_reports(e2e, "ready")
    e2e.display.activate(window)
    return app, window


def _close(e2e, window):
    # Alt+F4 is openbox's binding: a real close request from the window manager.
    e2e.display.activate(window)
    e2e.display.key("alt+F4")


def _values(e2e, event, key):
    return [r[key] for r in leave_pages.reports(e2e, event)]


def test_close_asks_the_page_once(e2e):
    page = leave_pages.page(listener="if (index === 0) event.detail.complete();")
    app, window = _open_workspace(e2e, page)
    frame = wm.frame_origin(e2e.display, window)
    _close(e2e, window)
    status = app.wait(20)
    assert status == 0, f"ended with status {status}"
    # The close that the completion asked for, and the exit after the last
    # window, pass without asking again.
    leaves = leave_pages.reports(e2e, "leave")
    assert [(r["index"], r["cancelable"], r["complete"]) for r in leaves] == [(0, True, "function")]
    assert _values(e2e, "nonce", "value") == [f"{app.process.pid}-0"]
    assert leave_pages.reports(e2e, "alert") == [] and leave_pages.reports(e2e, "confirm") == []
    assert e2e.display.windows("^Lumvane$") == []
    assert launcher.significant_stderr(app.stderr()) == []
    # The window-state file holds the window as it was at the close request.
    state = json.loads((app.home / ".config/app.lumvane.client/.window-state.json").read_text())
    main = state["main"]
    assert (main["width"], main["height"], main["x"], main["y"]) == (1380, 900, *frame), main


def test_held_close_then_a_second_close(e2e):
    # The page holds the first request; the second close replaces it, so the
    # first completion is refused (shown in the page's alert) and only the
    # second one closes.
    page = leave_pages.page(listener="""
if (index === 1) {
  completes[0]();
  await afterAlerts(1);
  completes[1]();
}""")
    app, window = _open_workspace(e2e, page)
    _close(e2e, window)
    leave_pages.wait_reports(e2e, "leave")
    leave_pages.still_open(e2e, app, window)

    _close(e2e, window)
    alert = leave_pages.wait_reports(e2e, "alert")[0]
    assert alert["text"] == CHANGED
    leave_pages.still_open(e2e, app, window, seconds=0.5)
    leave_pages.answer_box(e2e, "Return", "alert-closed", 1)

    status = app.wait(20)
    assert status == 0, f"ended with status {status}"
    pid = app.process.pid
    assert _values(e2e, "leave", "index") == [0, 1]
    assert _values(e2e, "nonce", "value") == [f"{pid}-0", f"{pid}-1"]
    assert len(leave_pages.reports(e2e, "alert")) == 1


def test_cancelling_beforeunload_handler_keeps_the_window(e2e):
    app, window = _open_workspace(e2e, leave_pages.page(beforeunload=True))
    for round_ in range(2):
        _close(e2e, window)
        alert = leave_pages.wait_reports(e2e, "alert", round_ + 1)[round_]
        assert alert["text"] == SAVE_FIRST
        leave_pages.answer_box(e2e, "Return", "alert-closed", round_ + 1)
        leave_pages.still_open(e2e, app, window)
    assert len(leave_pages.reports(e2e, "beforeunload")) == 2
    assert leave_pages.reports(e2e, "confirm") == []
    assert leave_pages.reports(e2e, "nonce") == []


def test_confirmation_declined_then_accepted(e2e):
    app, window = _open_workspace(e2e, leave_pages.page())
    _close(e2e, window)
    assert leave_pages.wait_reports(e2e, "confirm")[0]["text"] == CONTINUE
    answer = leave_pages.answer_box(e2e, "Escape", "confirm-answer", 1)[0]
    assert answer["answer"] is False
    leave_pages.still_open(e2e, app, window)
    assert leave_pages.reports(e2e, "nonce") == []

    _close(e2e, window)
    assert leave_pages.wait_reports(e2e, "confirm", 2)[1]["text"] == CONTINUE
    answer = leave_pages.answer_box(e2e, "Return", "confirm-answer", 2)[1]
    assert answer["answer"] is True
    status = app.wait(20)
    assert status == 0, f"ended with status {status}"
    # The declined request was the run's first: the accepted one is the second.
    assert _values(e2e, "nonce", "value") == [f"{app.process.pid}-1"]
    assert leave_pages.reports(e2e, "alert") == []


def test_launcher_page_closes_at_once(e2e):
    # A server error keeps the launcher on screen.
    e2e.server.route("/app", server.text(500, "maintenance"))
    for run, key in enumerate(["alt+F4", "ctrl+w"]):
        app = e2e.start_app()
        window = e2e.main_window(app)
        e2e.server.wait_request("/app", count=run + 1)
        x, y, width, height = e2e.display.geometry(window)
        e2e.display.wait_image(launcher.failed, 20, "the launcher's failed state",
                               region=(x, y, width, height))
        e2e.display.activate(window)
        e2e.display.key(key)
        status = app.wait(20)
        assert status == 0, f"{key}: ended with status {status}"
        assert e2e.display.windows("^Lumvane$") == [], key
        assert launcher.significant_stderr(app.stderr()) == [], key


def test_unanswered_close_blocks_nothing(e2e):
    # The page holds every request and never answers.
    page = leave_pages.page(listener="/* never completes */")
    app, window = _open_workspace(e2e, page)
    _close(e2e, window)
    leave_pages.wait_reports(e2e, "leave")
    leave_pages.still_open(e2e, app, window)

    # The window still moves...
    x, y, _, _ = e2e.display.geometry(window)
    e2e.display.xdotool("windowmove", str(window), "60", "50")
    e2e.display.wait_geometry(window, lambda g: (g[0], g[1]) != (x, y), 10,
                              "the window to move")
    # ...and the menu still answers: Reload workspace (its Ctrl+R) asks the
    # page again, with a request of its own that replaces the held close.
    e2e.display.activate(window)
    e2e.display.key("ctrl+r")
    assert [r["index"] for r in leave_pages.wait_reports(e2e, "leave", 2)] == [0, 1]
    leave_pages.still_open(e2e, app, window)
    # Held, the reload loads nothing.
    assert len(e2e.server.get_requests("/app")) == 2
    # And a new close asks once more.
    _close(e2e, window)
    assert [r["index"] for r in leave_pages.wait_reports(e2e, "leave", 3)] == [0, 1, 2]
    assert leave_pages.reports(e2e, "alert") == [] and leave_pages.reports(e2e, "confirm") == []

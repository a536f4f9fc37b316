"""The window-state file: where and how the main window opens, and what the
run leaves in $XDG_CONFIG_HOME/app.lumvane.client/.window-state.json."""

import errno
import json
import signal
import subprocess

from harness import leave_pages, server, wm

KEYS = ["width", "height", "x", "y", "prev_x", "prev_y",
        "maximized", "visible", "decorated", "fullscreen"]
FIRST_RUN_SIZE = (1380, 900)


def _state_file(home):
    return home / ".config" / "app.lumvane.client" / ".window-state.json"


def _read_state(home) -> dict:
    """The file's records, after checking its writing form byte for byte:
    two-space indentation, the ten keys in their order, no final newline."""
    text = _state_file(home).read_text(encoding="utf-8")
    records = json.loads(text)
    for label, record in records.items():
        assert list(record) == KEYS, f"{label}: keys {list(record)}"
    assert text == json.dumps(records, indent=2), f"not in the writing form:\n{text}"
    return records


def _record(width, height, x, y, prev_x=0, prev_y=0, maximized=False) -> dict:
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x,
            "prev_y": prev_y, "maximized": maximized, "visible": True, "decorated": True,
            "fullscreen": False}


def _on_launcher(e2e, home, run=0):
    """Starts the application on the launcher page (the server error keeps
    it there) and returns it with its window."""
    e2e.server.route("/app", server.text(500, "maintenance"))
    app = e2e.start_app(home)
    window = e2e.main_window(app)
    e2e.server.wait_request("/app", count=run + 1)
    return app, window


def _close(e2e, app, window):
    # The message the window manager's close sends, sent directly: after the
    # tests' own moves and resizes openbox now and then drops an Alt+F4 (a
    # second one always closes), which is not what these tests are about.
    wm.request_close(e2e.display, window)
    status = app.wait(20)
    assert status == 0, f"ended with status {status}"


def _assert_first_run_window(e2e, window):
    _, _, width, height = wm.client_geometry(e2e.display, window)
    assert (width, height) == FIRST_RUN_SIZE, f"opened at {width}x{height}"
    assert not wm.is_maximized(e2e.display, window)


def test_first_run_writes_one_main_record(e2e):
    home = e2e.new_home("home")
    assert not _state_file(home).parent.exists()
    app, window = _on_launcher(e2e, home)
    _assert_first_run_window(e2e, window)
    wm.wait_focused(e2e.display, window)
    # Nothing is written while the application runs.
    assert not _state_file(home).exists()

    frame = wm.frame_origin(e2e.display, window)
    _close(e2e, app, window)
    records = _read_state(home)
    assert list(records) == ["main"], records
    main = records["main"]
    assert (main["width"], main["height"]) == FIRST_RUN_SIZE, main
    assert (main["x"], main["y"]) == frame, (main, frame)
    assert {k: main[k] for k in KEYS[6:]} == {"maximized": False, "visible": True,
                                              "decorated": True, "fullscreen": False}, main


def test_second_run_opens_where_the_first_left(e2e):
    home = e2e.new_home("home")
    app, window = _on_launcher(e2e, home)
    first_place = wm.frame_origin(e2e.display, window)
    placed = wm.place(e2e.display, window, 200, 150, 1000, 700)
    _close(e2e, app, window)
    # The window manager's first placement is where the window was before
    # the move.
    assert _read_state(home)["main"] == _record(1000, 700, 200, 150, *first_place), \
        _read_state(home)

    app, window = _on_launcher(e2e, home, run=1)
    geometry = wm.wait_client_geometry(e2e.display, window, lambda g: g == placed,
                                       f"the second run's window at {placed}")
    assert wm.frame_origin(e2e.display, window) == (200, 150), geometry
    assert not wm.is_maximized(e2e.display, window)
    _close(e2e, app, window)
    main = _read_state(home)["main"]
    assert (main["width"], main["height"], main["x"], main["y"]) == (1000, 700, 200, 150), main


def test_maximized_window_comes_back_maximized(e2e):
    home = e2e.new_home("home")
    app, window = _on_launcher(e2e, home)
    placed = wm.place(e2e.display, window, 200, 150, 1000, 700)
    wm.maximize(e2e.display, window)
    wm.wait_maximized(e2e.display, window)
    _close(e2e, app, window)
    main = _read_state(home)["main"]
    # Neither the size nor the position is taken from a maximized window:
    # the size is the one from before maximizing.
    assert main["maximized"] is True, main
    assert (main["width"], main["height"]) == (1000, 700), main

    app, window = _on_launcher(e2e, home, run=1)
    wm.wait_maximized(e2e.display, window)
    # Unmaximized, the window takes the size it had before. Where it goes is
    # "prev_x" and "prev_y", which are not checked here: openbox sometimes
    # reports a move to (-1, -1) on the way to the corner, and that move then
    # becomes the earlier position.
    wm.unmaximize(e2e.display, window)
    wm.wait_maximized(e2e.display, window, maximized=False)
    wm.wait_client_geometry(e2e.display, window, lambda g: g[2:] == placed[2:],
                            f"the unmaximized window at {placed[2:]}")
    frame = wm.frame_origin(e2e.display, window)
    _close(e2e, app, window)
    main = _read_state(home)["main"]
    assert (main["width"], main["height"], main["x"], main["y"], main["maximized"]) == \
        (1000, 700, *frame, False), main


CORRUPT = {
    "not JSON": '{"main": {"width": 900,',
    "a record without prev_y": json.dumps(
        {"main": {k: v for k, v in _record(900, 700, 40, 30).items() if k != "prev_y"}}),
    "a width out of range": json.dumps({"main": _record(-900, 700, 40, 30)}),
    "a list": json.dumps([_record(900, 700, 40, 30)]),
}


def test_corrupt_file_gives_a_first_run(e2e):  # limit: 120
    for run, (what, content) in enumerate(CORRUPT.items()):
        home = e2e.new_home(f"home-{run}")
        _state_file(home).parent.mkdir(parents=True)
        _state_file(home).write_text(content)
        app, window = _on_launcher(e2e, home, run)
        _assert_first_run_window(e2e, window)
        frame = wm.frame_origin(e2e.display, window)
        assert frame != (40, 30), what
        _close(e2e, app, window)
        records = _read_state(home)
        assert list(records) == ["main"], (what, records)
        main = records["main"]
        assert (main["width"], main["height"], main["x"], main["y"]) == (*FIRST_RUN_SIZE, *frame), \
            (what, main)


def _end_by_signal(e2e, app, window):
    app.process.send_signal(signal.SIGTERM)


def _end_by_quit(e2e, app, window):
    e2e.display.activate(window)
    e2e.display.key("ctrl+q")


def test_terminate_and_quit_write_the_file_without_asking(e2e):  # limit: 90
    # Unsaved work on the workspace page: a listener that holds every leave
    # request and a beforeunload handler that cancels. Neither is asked.
    page = leave_pages.page(listener="/* never completes */", beforeunload=True)
    for run, (how, end) in enumerate([("SIGTERM", _end_by_signal), ("Quit", _end_by_quit)]):
        e2e.server.reset_log()
        e2e.server.route("/app", page)
        home = e2e.new_home(f"home-{run}")
        app = e2e.start_app(home)
        window = e2e.main_window(app)
        leave_pages.wait_reports(e2e, "ready")
        target = (120 + 40 * run, 90 + 30 * run)
        wm.place(e2e.display, window, *target, 1100, 720)
        end(e2e, app, window)
        status = app.wait(20)
        assert status == 0, f"{how}: ended with status {status}"
        for event in ("leave", "beforeunload", "alert", "confirm"):
            assert leave_pages.reports(e2e, event) == [], f"{how}: the page saw {event}"
        main = _read_state(home)["main"]
        # Captured from the open window as the application ended.
        assert (main["width"], main["height"], main["x"], main["y"]) == (1100, 720, *target), \
            (how, main)


def _fill(folder):
    """Takes every free byte of the file system that holds `folder`."""
    with open(folder / "filler", "wb", buffering=0) as filler:
        for chunk in (65536, 4096, 1):
            try:
                while True:
                    filler.write(b"\0" * chunk)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise


def test_full_disk_keeps_the_previous_file(e2e):
    home = e2e.new_home("home")
    folder = _state_file(home).parent
    folder.mkdir(parents=True)
    # A tiny file system of its own as the configuration folder; this test's
    # mount namespace ends with it.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", str(folder)],
                   check=True)
    previous = json.dumps({"main": _record(1000, 700, 200, 150, 10, 20),
                           "other": _record(500, 400, 30, 40)}, indent=2)
    _state_file(home).write_text(previous)
    _fill(folder)

    app, window = _on_launcher(e2e, home)
    # The file is read as usual...
    wm.wait_client_geometry(e2e.display, window, lambda g: g[2:] == (1000, 700),
                            "the saved size")
    assert wm.frame_origin(e2e.display, window) == (200, 150)
    # ...and what this run would write does not fit.
    wm.place(e2e.display, window, 300, 200, 900, 680)
    _close(e2e, app, window)
    assert _state_file(home).read_text() == previous
    assert sorted(p.name for p in folder.iterdir()) == [".window-state.json", "filler"]

"""The main window: its size and title, its minimum size, the launcher as drawn,
closing through the window manager and a second run, and the class that ties
it to its desktop entry."""

import configparser
import json
import pathlib

from harness import launcher, server, wm

# Read at import, before the test's private /tmp can hide a tree cloned there.
_ROOT = pathlib.Path(__file__).resolve().parents[2]
_IDENTIFIER = json.loads((_ROOT / "config" / "app.json").read_text())["identifier"]
_DESKTOP_ENTRY = configparser.ConfigParser(interpolation=None)
_DESKTOP_ENTRY.optionxform = str
_DESKTOP_ENTRY.read_string((_ROOT / "packaging" / f"{_IDENTIFIER}.desktop").read_text())


def _launcher_stays(e2e):
    # A server error keeps the launcher on screen in its failed state.
    e2e.server.route("/app", server.text(500, "maintenance"))


def test_main_window_size_and_launcher(e2e):
    _launcher_stays(e2e)
    app = e2e.start_app()
    window = e2e.main_window(app)  # found by its title, "Lumvane"
    region = e2e.display.geometry(window)
    width, height = region[2:]
    assert (width, height) == (1380, 900), f"inner size {width}x{height}"

    e2e.server.wait_request("/app")
    shot = e2e.display.wait_image(launcher.failed, 20, "the launcher's failed state",
                                  region=region)
    e2e.display.screenshot(e2e.artifacts / "launcher.png")
    # The page's own colours, each sampled where the layout puts it: the
    # background at the window's edge, the card and the button in the middle.
    assert shot.pixel(5, height // 2) == (0xef, 0xec, 0xe3)
    card = shot.bbox(launcher.CARD)
    card_width = card[2] - card[0] + 1
    assert 430 <= card_width <= 442, f"card {card_width}px wide"
    assert abs((card[0] + card[2]) / 2 - width / 2) <= 2, "card not centred"
    # The button: the one tall band of its red (the brand line and the error
    # line's focus ring share the colour but are thin), full width of the card.
    button = [b for b in shot.bands(launcher.BUTTON, 200) if b[1] - b[0] >= 30]
    assert len(button) == 1, shot.bands(launcher.BUTTON, 200)
    top, bottom, left, right = button[0]
    assert card[0] < left and right < card[2] and right - left > 300, (card, button)
    assert bottom - top + 1 >= 44, f"button {bottom - top + 1}px high"
    assert shot.pixel(left + 40, (top + bottom) // 2) == (0xd6, 0x2b, 0x15)
    assert launcher.error_sentence(e2e.display, region) == launcher.UNAVAILABLE


def test_minimum_size(e2e):
    _launcher_stays(e2e)
    app = e2e.start_app()
    window = e2e.main_window(app)
    e2e.display.xdotool("windowsize", str(window), "100", "100")
    # The window manager clamps the request to the size hints; wait until the
    # window has taken it.
    width, height = e2e.display.wait_geometry(
        window, lambda g: g[2:] != (1380, 900), 10, "the window to take the resize")[2:]
    assert width >= 375 and height >= 640, f"shrunk to {width}x{height}"
    assert (width, height) == (375, 640), f"smallest size {width}x{height}"


def test_close_through_window_manager_and_second_run(e2e):
    _launcher_stays(e2e)
    home = e2e.new_home("home")
    for run in range(2):
        app = e2e.start_app(home)
        window = e2e.main_window(app)
        e2e.server.wait_request("/app", count=run + 1)
        x, y, width, height = e2e.display.geometry(window)
        e2e.display.wait_image(launcher.failed, 20, "the launcher's failed state",
                               region=(x, y, width, height))
        e2e.display.activate(window)
        # Alt+F4 is openbox's binding: a real close request from the window manager.
        e2e.display.key("alt+F4")
        status = app.wait(20)
        assert status == 0, f"run {run + 1} ended with status {status}"
        noise_free = launcher.significant_stderr(app.stderr())
        assert noise_free == [], f"run {run + 1} wrote to stderr: {noise_free}"
        assert e2e.display.windows("^Lumvane$") == []


def test_window_class_matches_desktop_entry(e2e):
    # Shells group a window under the desktop entry whose StartupWMClass is
    # the window's X11 class, and on Wayland whose file name is its
    # application id; neither may follow the executable's name.
    _launcher_stays(e2e)
    app = e2e.start_app()
    window = e2e.main_window(app)
    wm_class = _DESKTOP_ENTRY["Desktop Entry"]["StartupWMClass"]
    assert wm.strings(e2e.display, window, "WM_CLASS") == [wm_class, wm_class]
    assert wm.strings(e2e.display, window, "_GTK_APPLICATION_ID") == [_IDENTIFIER]

"""Workspace pages made of click targets, and the few moves the navigation and
menu tests make on them: click a target, press a key, drive the menu bar with
the keyboard, count the application's windows."""

import html
import time

from . import launcher, recorder, server

# The page reports every click it sees (with whether something took it over
# before the page's own window listener) and, a little later, that it is still
# the page on screen: a click whose navigation went through never gets there.
# It also reports each page show (fresh or from the history cache) and each
# key that reaches it.
_PAGE_SCRIPT = """
window.addEventListener("pageshow", (e) => report({event: "show", href: location.href,
                                                   persisted: e.persisted}));
window.addEventListener("keydown", (e) => report({event: "key", key: e.key,
                                                  ctrl: e.ctrlKey}));
window.addEventListener("click", (e) => {
  const target = e.target.closest("[data-name]");
  const name = target ? target.dataset.name : null;
  report({event: "click", name, prevented: e.defaultPrevented, href: location.href});
  setTimeout(() => report({event: "stayed", name, href: location.href}), 700);
});
"""

# A page with unsaved work: it reports and cancels the leave request and keeps
# its `complete`, which a click on a target named "complete" then calls.
_LEAVE_SCRIPT = """
let completeLeave = null;
window.addEventListener("lumvane:native-leave", (e) => {
  e.preventDefault();
  completeLeave = e.detail.complete;
  report({event: "leave", href: location.href});
});
window.addEventListener("click", (e) => {
  const target = e.target.closest("[data-name]");
  if (target && target.dataset.name === "complete" && completeLeave) completeLeave();
});
"""


def target(name: str, label: str = None, href: str = None, attrs: dict = None,
           onclick: str = None) -> dict:
    """One click target: a link when `href` is given, else a button running
    `onclick` (a script; `report` is in scope)."""
    return {"name": name, "label": label or name, "href": href, "attrs": attrs or {},
            "onclick": onclick}


def bands_page(targets, hold_leave: bool = False, script: str = "") -> server.Response:
    """A workspace page whose targets fill the view as equal horizontal bands,
    top to bottom, so that a click in the middle of a band hits its target
    whatever the window's size."""
    count = len(targets)
    colours = ["#2050a0", "#3070c0", "#204080", "#4080d0", "#305090", "#5090e0"]
    parts = []
    for i, t in enumerate(targets):
        style = (f"position:fixed;left:0;right:0;top:{100 * i / count}vh;height:{100 / count}vh;"
                 f"display:block;margin:0;border:0;padding:0;color:#fff;font:16px sans-serif;"
                 f"background:{colours[i % len(colours)]}")
        attrs = "".join(f' {k}="{html.escape(v)}"' for k, v in t["attrs"].items())
        label = html.escape(t["label"])
        name = html.escape(t["name"])
        if t["href"] is not None:
            parts.append(f'<a data-name="{name}" href="{html.escape(t["href"])}"{attrs} '
                         f'style="{style}">{label}</a>')
        else:
            parts.append(f'<button data-name="{name}"{attrs} style="{style};width:100%" '
                         f'onclick="{html.escape(t["onclick"] or "")}">{label}</button>')
    head = f"<script>{_PAGE_SCRIPT}{_LEAVE_SCRIPT if hold_leave else ''}{script}</script>"
    return launcher.workspace_page(body="".join(parts), head=head)


class Session:
    """One run of the application with a recording default handler in its home."""

    def __init__(self, e2e, schemes=recorder.DEFAULT_SCHEMES, extra_recorders=()):
        self.e2e = e2e
        self.home = e2e.new_home("home")
        self.recorder = recorder.install(self.home, schemes)
        self.others = [recorder.install(self.home, s, name) for name, s in extra_recorders]
        self.app = None
        self.window = None

    def start(self, wait_for_page: bool = True):
        self.app = self.e2e.start_app(self.home)
        self.window = self.e2e.main_window(self.app)
        if wait_for_page:
            self.e2e.server.wait_report("head")
        return self

    # ------------------------------------------------------------ reports
    def reports(self, event: str):
        with self.e2e.server._changed:
            return [r for r in self.e2e.server.reports if r.get("event") == event]

    def wait_reports(self, event: str, count: int, timeout: float = 15):
        server_ = self.e2e.server
        return server_.wait_for(
            lambda: (lambda found: found if len(found) >= count else None)(
                [r for r in server_.reports if r.get("event") == event]),
            timeout, f"{count} report(s) {event!r}")

    # ------------------------------------------------------------ input
    def view_region(self):
        """(x, y, width, height) of the web view on screen: the window's inner
        area below the menu bar, as high as the page's own view."""
        x, y, width, height = self.e2e.display.geometry(self.window)
        # The last page as wide as this window: a window the page opened
        # reports its own.
        inner = [r for r in self.reports("head") if r["width"] == width][-1]["height"]
        return x, y + height - inner, width, inner

    def click_band(self, index: int, count: int, modifiers: str = None):
        # Raised first: a window the page opened may lie over it.
        self.focus()
        x, y, width, height = self.view_region()
        px, py = x + width // 2, y + int((index + 0.5) * height / count)
        display = self.e2e.display
        display.xdotool("mousemove", str(px), str(py))
        if modifiers:
            display.xdotool("keydown", modifiers)
        display.xdotool("click", "1")
        if modifiers:
            display.xdotool("keyup", modifiers)
        display.xdotool("mousemove", "0", "0")

    def focus(self):
        self.e2e.display.activate(self.window)

    def key(self, *keys):
        self.focus()
        self.e2e.display.key(*keys)

    def menu(self, menu_index: int, item_index: int):
        """Chooses an item of the menu bar with the keyboard: F10 opens the
        first menu, Right moves along the bar, Down walks the items
        (separators are skipped), Return activates."""
        self.focus()
        display = self.e2e.display
        display.key("F10")
        for _ in range(menu_index):
            display.key("Right")
        for _ in range(item_index + 1):
            display.key("Down")
        display.key("Return")

    # ------------------------------------------------------------ windows
    def windows(self):
        """The application's visible top-level windows."""
        out = self.e2e.display.xdotool("search", "--onlyvisible", "--pid",
                                       str(self.app.process.pid), check=False)
        return [int(w) for w in out.split()]

    def wait_windows(self, count: int, timeout: float = 15):
        deadline = time.monotonic() + timeout
        while True:
            found = self.windows()
            if len(found) == count:
                return found
            if time.monotonic() > deadline:
                raise AssertionError(f"{len(found)} window(s) instead of {count}")
            time.sleep(0.1)


def settle(e2e, seconds: float = 1.0):
    """Lets whatever a step started come to rest: no request for `seconds`."""
    e2e.server.quiet_for(seconds)


def wait_gone(e2e, name: str, timeout: float = 10):
    """Waits until no visible window is named `name` (a regular expression)."""
    deadline = time.monotonic() + timeout
    while e2e.display.windows(name):
        if time.monotonic() > deadline:
            raise AssertionError(f"a window {name!r} was still there after {timeout:.0f} s")
        time.sleep(0.1)

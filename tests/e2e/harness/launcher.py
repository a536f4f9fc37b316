"""What the tests know about the launcher page and the workspace pages they
serve: the launcher's colours as seen on screen, and test pages that report
what they see."""

import json
import re

from . import server

BACKGROUND = "#efece3"
CARD = "#fffefb"
BUTTON = "#d62b15"  # enabled; the disabled button is blended with the card
ERROR_TEXT = "#a91f11"  # also the hover colour: keep the pointer off the button

UNAVAILABLE = "Lumvane is temporarily unavailable. Your saved work is safe. Try again shortly."
NO_CONNECTION = "Lumvane could not connect. Check your internet connection and try again."


def styled(image) -> bool:
    """The launcher is drawn with its own style sheet: the warm background
    around the white card, and the red pill button."""
    return (image.count(BACKGROUND) > image.width * image.height // 4
            and image.count(CARD) > 20000
            and image.count(BUTTON) > 5000)


def failed(image) -> bool:
    """The launcher's failed state: the button is enabled again (its full red
    is back) and the error line's dark red text is shown."""
    return styled(image) and image.count(ERROR_TEXT) > 30


def error_sentence(display, region) -> str:
    """The text of the launcher's error line, read the way a user would copy
    it: the line is found by its colour and selected with a triple click."""
    x, y, width, height = region
    shot = display.screenshot().crop(x, y, width, height)
    box = shot.bbox(ERROR_TEXT)
    assert box, "no error line on screen"
    return display.select_text_at(x + (box[0] + box[2]) // 2, y + (box[1] + box[3]) // 2)


def connecting(image) -> bool:
    return (image.count(BACKGROUND) > image.width * image.height // 4
            and image.count(BUTTON) < 500 and image.count(ERROR_TEXT) == 0)


def workspace_page(body: str = "", head: str = "", title: str = "Workspace") -> server.Response:
    """A page of the application origin that reports, from an inline script at
    the top of its head, what it saw before any of its own scripts ran."""
    return server.page(f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<script>{server.REPORT_JS}
report({{event: "head", desktop: typeof window.__DESKTOP__,
        invoke: typeof (window.__DESKTOP__ && window.__DESKTOP__.core &&
                        window.__DESKTOP__.core.invoke),
        readyState: document.readyState, href: location.href,
        width: window.innerWidth, height: window.innerHeight}});
</script>
<title>{title}</title>{head}</head>
<body style="margin:0;background:#2050a0">{body}</body></html>""")


def calls_page(calls) -> server.Response:
    """A workspace page that makes each (command, arguments) call in turn and
    reports how every one ended."""
    script = f"""<script>
(async () => {{
  const results = [];
  for (const [name, args] of {json.dumps(calls)}) {{
    try {{
      const value = await window.__DESKTOP__.core.invoke(name, args);
      results.push({{name, ok: true, value: value === undefined ? "undefined" : value}});
    }} catch (failure) {{
      results.push({{name, ok: false, type: typeof failure,
                     text: typeof failure === "string" ? failure : String(failure && failure.message)}});
    }}
  }}
  report({{event: "calls", results}});
}})();
</script>"""
    return workspace_page(body="<p>calls</p>", head=script)


# Lines the engine and the toolkit's libraries print on their own under Xvfb;
# anything else on the application's stderr is the product's.
_NOISE = [re.compile(p) for p in (
    r"^\s*$",
    r"libEGL warning",
    r"MESA[-: ]",
    r"^\(WebKit(WebProcess|NetworkProcess|GPUProcess)?:\d+\)",
    r"^\*\* \(WebKit",
    r"Gtk-Message: .*Failed to load module",
    r"dbind-WARNING",
)]


def significant_stderr(text: str):
    return [line for line in text.splitlines() if not any(p.search(line) for p in _NOISE)]

"""What a page may hand to the desktop's default handler without the user:
one address until the user next clicks or types; the rest are dropped and
counted on stderr."""

import re
import time

from harness import launcher, nav
from harness.nav import target

DROPPED = ("opener: dropped an address for the desktop's default handler: "
           "no click or key since the last one")

# At load, with no click: 200 windows and 200 frames for outside addresses.
_FLOOD = """
for (let i = 0; i < 200; i++) window.open("https://example.com/open/" + i);
window.addEventListener("DOMContentLoaded", () => {
  for (let i = 0; i < 200; i++) {
    const frame = document.createElement("iframe");
    frame.src = "https://example.org/frame/" + i;
    frame.style.display = "none";
    document.body.appendChild(frame);
  }
  report({event: "flooded"});
});
window.addEventListener("keydown", (e) => {
  if (e.key === "k") window.open("https://example.com/key");
});
"""


def _dropped_lines(app):
    return [line for line in app.stderr().splitlines() if line.startswith(DROPPED)]


def _counted(lines):
    """Drops the lines account for: each one, plus the silent ones it names."""
    total = 0
    for line in lines:
        more = re.search(r"\(and (\d+) more since the line before\)$", line)
        total += 1 + (int(more.group(1)) if more else 0)
    return total


def test_a_page_flood_reaches_the_desktop_once(e2e):
    targets = [
        # Hovering is no user action: what it opens is dropped too.
        target("hover", onclick="", attrs={
            "onmouseenter": "window.open('https://example.com/hover')"}),
        target("link", href="https://example.com/clicked"),
    ]
    e2e.server.route("/app", nav.bands_page(targets, script=_FLOOD))
    session = nav.Session(e2e).start()
    session.wait_reports("flooded", 1)
    assert session.recorder.wait_lines(1) == ["https://example.com/open/0"]
    e2e.server.wait_for(lambda: _dropped_lines(session.app), 15, "the line about the drops")
    nav.settle(e2e)
    # Long enough for the next line to carry the count of the silent drops.
    time.sleep(1.5)

    x, y, width, height = session.view_region()
    e2e.display.xdotool("mousemove", str(x + width // 2), str(y + height // 4))
    e2e.server.wait_for(lambda: _counted(_dropped_lines(session.app)) >= 400, 15,
                        "every drop counted")
    e2e.display.xdotool("mousemove", "0", "0")
    assert _counted(_dropped_lines(session.app)) == 400  # 199 windows, 200 frames, the hover
    assert session.recorder.lines() == ["https://example.com/open/0"]

    # The user's click and key each let one address through again.
    session.click_band(1, len(targets))
    assert session.recorder.wait_lines(2)[1] == "https://example.com/clicked"
    session.key("k")
    assert session.recorder.wait_lines(3)[2] == "https://example.com/key"
    nav.settle(e2e)
    assert len(session.recorder.lines()) == 3
    assert session.windows() == [session.window]
    assert all(line.startswith(DROPPED)
               for line in launcher.significant_stderr(session.app.stderr()))

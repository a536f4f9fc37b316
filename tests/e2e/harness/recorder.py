"""A recording default handler: the desktop's "system browser" and "mail
program" in a test. Installed into an application's private home, it takes
the schemes it is given, and every address handed to it ends up as one line
of its log.

GIO finds it the way it finds a user's own choice: a desktop entry under
$XDG_DATA_HOME/applications named as the default for x-scheme-handler/<scheme>
in $XDG_CONFIG_HOME/mimeapps.list. The user's list wins over the system's, so
no desktop database has to be built.
"""

import os
import pathlib
import time

DEFAULT_SCHEMES = ("http", "https", "mailto")


class Recorder:
    def __init__(self, home: pathlib.Path, schemes=DEFAULT_SCHEMES, name: str = "recorder"):
        self.home = home
        self.schemes = tuple(schemes)
        self.name = name
        self.log = home / f"{name}.log"
        self.desktop_id = f"lumvane-test-{name}.desktop"

    def install(self) -> "Recorder":
        applications = self.home / ".local/share/applications"
        applications.mkdir(parents=True, exist_ok=True)
        script = self.home / f"{self.name}.sh"
        # One line per address, appended in one write so that handlers started
        # close together do not interleave.
        script.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.log}'\n")
        os.chmod(script, 0o755)
        types = [f"x-scheme-handler/{scheme}" for scheme in self.schemes]
        (applications / self.desktop_id).write_text(
            "[Desktop Entry]\nType=Application\nName=Lumvane test recorder\n"
            f"Exec={script} %u\nNoDisplay=true\nTerminal=false\n"
            f"MimeType={';'.join(types)};\n")
        config = self.home / ".config"
        config.mkdir(parents=True, exist_ok=True)
        mimeapps = config / "mimeapps.list"
        lines = (mimeapps.read_text().splitlines() if mimeapps.exists()
                 else ["[Default Applications]"])
        lines += [f"{t}={self.desktop_id}" for t in types]
        mimeapps.write_text("\n".join(lines) + "\n")
        return self

    def lines(self):
        try:
            return self.log.read_text().splitlines()
        except FileNotFoundError:
            return []

    def wait_lines(self, count: int, timeout: float = 15):
        """Waits until the log holds at least `count` addresses; returns them all."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.lines()
            if len(found) >= count:
                return found
            if time.monotonic() > deadline:
                raise AssertionError(
                    f"the default handler got {len(found)} address(es), not {count}: {found}")
            time.sleep(0.05)


def install(home: pathlib.Path, schemes=DEFAULT_SCHEMES, name: str = "recorder") -> Recorder:
    return Recorder(home, schemes, name).install()

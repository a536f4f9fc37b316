"""Test pages for the file hand-off script on the workspace's own origin.

A page loads desktop_stub.js (a recording bridge object) and then the
embedded, substituted mobile-files.js, both served by the test's HTTPS
server; its case runs once the page has loaded and reports the result with
every bridge call to the server. The host is pages_host: a plain web view
without our page scripts."""

import json
import pathlib
import subprocess

from harness import server

HERE = pathlib.Path(__file__).resolve().parent
STUB = (HERE / "desktop_stub.js").read_bytes()


def embedded_script(e2e) -> bytes:
    """mobile-files.js as the build embedded it."""
    done = subprocess.run([str(e2e.binary), "--asset", "/mobile-files.js"], capture_output=True,
                          timeout=30)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return done.stdout


def script(body: bytes) -> server.Response:
    return server.Response(200, body, {"Content-Type": "text/javascript; charset=utf-8",
                                       "Cache-Control": "no-store"})


# Taken before the script under test runs: what it may replace.
ORIGINALS_JS = """
window.originals = {createObjectURL: URL.createObjectURL, revokeObjectURL: URL.revokeObjectURL,
                    anchorClick: HTMLAnchorElement.prototype.click, open: window.open,
                    print: window.print};
"""

# Which of them the script left as they were.
UNCHANGED_JS = """
({createObjectURL: URL.createObjectURL === originals.createObjectURL,
  revokeObjectURL: URL.revokeObjectURL === originals.revokeObjectURL,
  anchorClick: HTMLAnchorElement.prototype.click === originals.anchorClick,
  open: window.open === originals.open, print: window.print === originals.print})
"""


def files_page(case: str, body: str = "") -> server.Response:
    """A page that runs `case` (the body of an async function, whose value is
    the result) after the two scripts."""
    return server.page(f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Files</title>
<script src="/desktop-stub.js"></script>
<script>{ORIGINALS_JS}</script>
<script src="/mobile-files.js"></script>
</head><body>{body}
<script>pages.run(async () => {{
{case}
}});</script>
</body></html>""")


class Files:
    def __init__(self, e2e, workspace=None):
        self.e2e = e2e
        self.server = workspace or e2e.server
        self.script = embedded_script(e2e)
        for s in {self.server, e2e.server}:
            s.route("/desktop-stub.js", script(STUB))
            s.route("/mobile-files.js", script(self.script))

    def open(self, path: str, page: server.Response, origin: str = None):
        """Serves `page` at `path` and starts the host on it."""
        self.server.route(path, page)
        origin = origin or f"https://{self.e2e.host}"
        return self.e2e.start_app(extra_env={"PAGES_URL": origin + path})

    def result(self, workspace=None, timeout: float = 60):
        """The page's report; a failure inside the page fails the test."""
        report = (workspace or self.server).wait_report("done", timeout)
        if "error" in report:
            raise AssertionError("the page failed: " + report["error"] + "\ncalls: " +
                                 json.dumps(report.get("calls"), indent=1)[:3000])
        return report

    def run(self, case: str, body: str = "", path: str = "/files", timeout: float = 60):
        self.open(path, files_page(case, body))
        return self.result(timeout=timeout)


def commands(report):
    return [c["command"] for c in report["calls"]]

"""The test world itself: name resolution, trust and the display, checked with
plain tools before any product test relies on them."""

import os
import pathlib
import subprocess
import tempfile

from harness import server


def _curl(e2e, url, *extra):
    return subprocess.run(["curl", "-sS", "--max-time", "10", "-o", "/dev/null",
                           "-w", "%{http_code}", *extra, url],
                          capture_output=True, text=True)


def test_world(e2e):
    e2e.server.route("/app", server.page("<!doctype html><title>ok</title>"))
    # The application host resolves to the local server and its certificate
    # verifies against the system bundle (which now holds the test CA).
    result = _curl(e2e, e2e.app_url)
    assert result.stdout == "200", result.stderr
    hit = e2e.server.get_requests("/app")
    assert len(hit) == 1 and hit[0].header("Host") == e2e.host

    # A certificate for another name is refused by a verifying client.
    e2e.server.use_certificate("wrong-name")
    result = _curl(e2e, e2e.app_url)
    assert result.returncode != 0 and "certificate" in result.stderr.lower(), result.stderr
    assert len(e2e.server.get_requests("/app")) == 1

    # Only the hosts file answers: other names do not resolve here.
    result = _curl(e2e, "https://example.com/")
    assert result.returncode != 0

    # The display and its window manager are up, and screenshots work.
    shot = e2e.display.screenshot(e2e.artifacts / "empty-screen.png")
    assert (shot.width, shot.height) == (1920, 1080)
    wm = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                        env=dict(e2e.display.env, PATH="/usr/bin:/bin"),
                        capture_output=True, text=True).stdout
    assert "window id" in wm


def without_display(test):
    test.with_display = False
    return test


@without_display
def test_private_tmp(e2e):
    # Nothing of the machine's /tmp shows but what the test was given that
    # lies under it (checkout, build, artifacts), at the same paths; scratch
    # files go to the private one.
    tmp = pathlib.Path("/tmp")
    allowed = {"e2e"} | {path.relative_to(tmp).parts[0] for path in e2e.kept_in_tmp}
    assert set(os.listdir(tmp)) <= allowed, sorted(os.listdir(tmp))
    for path in e2e.kept_in_tmp:
        assert os.path.ismount(path), path
    assert e2e.binary.is_file() and os.access(e2e.binary, os.X_OK)
    (e2e.artifacts / "written-inside").write_text("ok")
    assert tempfile.gettempdir() == "/tmp" and os.environ["TMPDIR"] == "/tmp"

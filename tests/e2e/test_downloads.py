"""Downloads from the workspace under hostile conditions: a body cut short,
a run killed mid-download, a folder that cannot be written. The save dialog
is answered the way a user does: a path typed into its name field."""

import pathlib
import subprocess
import time

from harness import launcher, server

MIB = 1 << 20
BODY = bytes(range(256)) * (4 * MIB // 256)
PARTIAL_PREFIX = ".download-"


def _attachment(name: str) -> dict:
    return {"Content-Type": "application/octet-stream",
            "Content-Disposition": f'attachment; filename="{name}"'}


def _downloading_page(path: str) -> server.Response:
    """A workspace page that starts the download at `path` as it loads."""
    return launcher.workspace_page(
        body=f'<a id="file" href="{path}">file</a>'
             '<script>document.getElementById("file").click();</script>')


def _our_windows(e2e, app) -> list:
    out = e2e.display.xdotool("search", "--onlyvisible", "--pid", str(app.process.pid),
                              check=False)
    return [int(w) for w in out.split()]


def _wait_new_window(e2e, app, known, what: str, timeout: float = 30) -> int:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        new = [w for w in _our_windows(e2e, app) if w not in known]
        if new:
            return new[0]
        assert app.alive(), f"the application ended before {what}"
        time.sleep(0.1)
    raise AssertionError(f"no {what} after {timeout:.0f} s")


def _save_as(e2e, app, main: int, path: pathlib.Path, replace: bool = False):
    """Answers the save dialog with `path`, typed into its name field; with
    `replace`, also agrees to replace the file standing there."""
    dialog = _wait_new_window(e2e, app, {main}, "the save dialog")
    e2e.display.activate(dialog)
    time.sleep(0.3)
    e2e.display.key("ctrl+a")
    e2e.display.xdotool("type", "--delay", "15", str(path))
    e2e.display.key("Return")
    if replace:
        confirm = _wait_new_window(e2e, app, {main, dialog}, "the question whether to replace")
        e2e.display.activate(confirm)
        time.sleep(0.3)
        e2e.display.key("Return")  # "Replace" is its default


def _wait_failure_box(e2e, app, name: str):
    box = e2e.display.wait_window("^Download failed$", 30, alive=app.alive)
    text = e2e.display.xdotool("getwindowname", str(box)).strip()
    assert text == "Download failed", text
    return box


def _partial_folders(folder: pathlib.Path):
    return sorted(p for p in folder.iterdir() if p.name.startswith(PARTIAL_PREFIX))


def _wait_until(predicate, timeout: float, what: str):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.1)


def _files(e2e) -> pathlib.Path:
    folder = e2e.work / "files"
    folder.mkdir(exist_ok=True)
    return folder


def test_cut_download_keeps_the_users_file(e2e):  # limit: 90
    # Half of the announced body, then a clean TLS close: the engine itself
    # reports the download finished.
    folder = _files(e2e)
    target = folder / "report.bin"
    target.write_bytes(b"the user's own report")
    e2e.server.route("/app", _downloading_page("/report.bin"))
    e2e.server.route("/report.bin", server.cut_body(BODY, 2 * MIB, _attachment("report.bin")))
    app = e2e.start_app()
    main = e2e.main_window(app)
    _save_as(e2e, app, main, target, replace=True)
    _wait_failure_box(e2e, app, "report.bin")
    assert target.read_bytes() == b"the user's own report"
    _wait_until(lambda: not _partial_folders(folder), 10, "the partial data to go")
    assert sorted(p.name for p in folder.iterdir()) == ["report.bin"]
    assert app.alive()


def test_killed_run_leaves_nothing_behind_at_the_next_start(e2e):  # limit: 120
    folder = _files(e2e)
    target = folder / "big.bin"
    e2e.server.route("/app", _downloading_page("/big.bin"))
    e2e.server.route("/big.bin", server.held_body(BODY, MIB, _attachment("big.bin")))
    home = e2e.new_home("home")
    app = e2e.start_app(home)
    main = e2e.main_window(app)
    _save_as(e2e, app, main, target)

    def growing():
        return any(f.stat().st_size > 0 for p in _partial_folders(folder) for f in p.iterdir())
    _wait_until(growing, 30, "the partial file to grow")
    partial = _partial_folders(folder)
    e2e.stop_app(app)  # SIGKILL: nothing of the run cleans up
    assert _partial_folders(folder) == partial

    e2e.server.route("/app", launcher.workspace_page())
    again = e2e.start_app(home)
    e2e.main_window(again)
    _wait_until(lambda: not _partial_folders(folder), 20, "the next run to sweep the leftovers")
    assert list(folder.iterdir()) == []
    records = home / ".cache" / "app.lumvane.client" / "partial-downloads"
    _wait_until(lambda: not any(records.iterdir()), 10, "the record to go")


def test_unwritable_folder_tells_the_user(e2e):  # limit: 90
    # Root writes through permission bits: a read-only file system instead.
    folder = e2e.work / "read-only"
    folder.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", str(folder)], check=True)
    e2e.server.route("/app", _downloading_page("/report.bin"))
    e2e.server.route("/report.bin", server.Response(200, BODY, _attachment("report.bin")))
    home = e2e.new_home("home")
    app = e2e.start_app(home)
    main = e2e.main_window(app)
    _save_as(e2e, app, main, folder / "report.bin")
    _wait_failure_box(e2e, app, "report.bin")
    assert list(folder.iterdir()) == []
    assert not any(p.name == "report.bin" for p in home.rglob("report.bin"))
    assert app.alive()

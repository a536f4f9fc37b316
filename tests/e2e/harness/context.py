"""The world one end-to-end test runs in, set up inside its own network, mount
and PID namespaces: loopback with a second address, a hosts file and a CA
bundle bound over the system's, the HTTPS workspace server, Xvfb + openbox,
and a private home for each application run."""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile

from .app import App
from .display import Display
from .pki import Pki
from .server import WorkspaceServer

SYSTEM_BUNDLE = pathlib.Path("/etc/ssl/certs/ca-certificates.crt")
SOURCE_ROOT = pathlib.Path(__file__).resolve().parents[3]
TMP = pathlib.Path("/tmp")
WRONG_NAME_HOST = "elsewhere.lumvane.example"


def _run(*args, pass_fds=()):
    result = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            pass_fds=pass_fds)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {result.stderr.decode(errors='replace').strip()}")


def _bind(source: pathlib.Path, target: pathlib.Path):
    _run("mount", "--bind", str(source), str(target))


def _outermost(paths):
    """`paths` without those that lie inside another of them."""
    found = []
    for path in sorted(set(paths), key=lambda p: len(p.parts)):
        if not any(path == kept or kept in path.parents for kept in found):
            found.append(path)
    return found


class E2E:
    """Handed to every test function as its only argument."""

    def __init__(self, binary: pathlib.Path, host: str, artifacts: pathlib.Path,
                 with_display: bool = True):
        self.binary = binary
        self.host = host
        self.app_url = f"https://{host}/app"
        self.artifacts = artifacts
        self.with_display = with_display
        self.work = None
        self.kept_in_tmp = []
        self.server = None
        self.display = None
        self.apps = []

    # ------------------------------------------------------------ set-up
    def setup(self):
        # glibc's AI_ADDRCONFIG does not count 127.0.0.1; without a second
        # loopback address WebKit's per-family lookups fail every name.
        _run("ip", "link", "set", "lo", "up")
        _run("ip", "addr", "add", "127.0.0.2/8", "dev", "lo")
        self._private_tmp()
        self.work = pathlib.Path("/tmp/e2e")
        self.work.mkdir()

        pki = Pki(self.work / "pki")
        app_cert = pki.server_cert(self.host)
        wrong_cert = pki.server_cert(WRONG_NAME_HOST)
        # libcurl (OpenSSL) and the engine's network process (GnuTLS through
        # glib-networking) both trust this one file; its sandbox sees our
        # mount namespace, binds included.
        _bind(pki.bundle_with_system(SYSTEM_BUNDLE), SYSTEM_BUNDLE)
        hosts = self.work / "hosts"
        hosts.write_text(f"127.0.0.1 localhost\n::1 localhost ip6-localhost\n"
                         f"127.0.0.1 {self.host}\n127.0.0.1 {WRONG_NAME_HOST}\n")
        _bind(hosts, pathlib.Path("/etc/hosts"))

        self.server = WorkspaceServer({"app": app_cert, "wrong-name": wrong_cert}, "app").start()
        if self.with_display:
            self.display = Display(self.work).start()

    def teardown(self):
        for app in self.apps:
            try:
                app.stop()
            except Exception:  # noqa: BLE001 - teardown goes on
                pass
        if self.display:
            self.display.stop()
        if self.server:
            self.server.stop()

    def _private_tmp(self):
        """A private /tmp: the X server's lock and socket files, the homes and
        the certificates stay inside this test. The checkout, the binary's
        build folder and the artifacts may live under /tmp themselves (a
        clone in /tmp, a build elsewhere); they are bound back in at their
        own paths, read-only if they were, so every path given stays valid."""
        wanted = [SOURCE_ROOT, self.binary.parent, self.artifacts]
        keep = _outermost([p.resolve() for p in wanted if TMP in p.resolve().parents])
        self.kept_in_tmp = keep
        old_tmp = os.open(TMP, os.O_PATH | os.O_DIRECTORY)
        try:
            _run("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", str(TMP))
            for path in keep:
                path.mkdir(parents=True, exist_ok=True)
                # Through the descriptor: the old /tmp is hidden by now.
                _run("mount", "--no-canonicalize", "--rbind",
                     f"/proc/self/fd/{old_tmp}/{path.relative_to(TMP)}", str(path),
                     pass_fds=(old_tmp,))
        finally:
            os.close(old_tmp)
        # Scratch files of the harness and its tools go to the private /tmp
        # too, whatever TMPDIR pointed at outside.
        os.environ["TMPDIR"] = str(TMP)
        tempfile.tempdir = None

    # ------------------------------------------------------------ the app
    def app_env(self, home: pathlib.Path, display: bool = True, extra=None) -> dict:
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_RUNTIME_DIR": str(home / "runtime"),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "GSETTINGS_BACKEND": "memory",
        }
        if display and self.display:
            env.update(self.display.env)
        env.update(extra or {})
        return env

    def new_home(self, name: str = None) -> pathlib.Path:
        home = self.work / (name or f"home-{len(self.apps)}")
        for sub in (".config", ".cache", ".local/share"):
            (home / sub).mkdir(parents=True, exist_ok=True)
        (home / "runtime").mkdir(mode=0o700, exist_ok=True)
        os.chmod(home / "runtime", 0o700)
        return home

    def start_app(self, home: pathlib.Path = None, display: bool = True, extra_env=None) -> App:
        """Starts the executable with a private home (a new one unless given)."""
        home = home or self.new_home()
        keep = {p.pid for p in self._harness_processes()}
        app = App(self.binary, self.app_env(home, display, extra_env), self.artifacts,
                  len(self.apps), keep=frozenset(keep))
        app.home = home
        self.apps.append(app)
        return app.start()

    def stop_app(self, app: App):
        app.stop()

    def _harness_processes(self):
        if not self.display:
            return []
        return [p for p in (self.display._xvfb, self.display._wm) if p is not None]

    def main_window(self, app: App, timeout: float = 30) -> int:
        return self.display.wait_window("^Lumvane$", timeout, alive=app.alive)

    # ------------------------------------------------------------ failure
    def save_artifacts(self):
        """Screenshot, the app's output and the server's log; returns the paths."""
        saved = []
        self.artifacts.mkdir(parents=True, exist_ok=True)
        if self.display:
            try:
                shot = self.artifacts / "screenshot.png"
                self.display.screenshot(shot)
                saved.append(shot)
            except Exception as error:  # noqa: BLE001
                print(f"(no screenshot: {error})")
        for app in self.apps:
            if app.stderr_path.exists():
                saved.append(app.stderr_path)
        if self.server:
            log = self.artifacts / "server-log.json"
            log.write_text(json.dumps({
                "requests": [{"method": r.method, "path": r.path, "headers": r.headers,
                              "body": r.body.decode(errors="replace"), "connection": r.connection}
                             for r in self.server.requests],
                "handshakes": [h.__dict__ for h in self.server.handshakes],
                "connections": [c.__dict__ for c in self.server.connections],
                "reports": self.server.reports,
            }, indent=2))
            saved.append(log)
        if self.work:
            for name in ("xvfb.log", "openbox.log"):
                if (self.work / name).exists():
                    shutil.copy(self.work / name, self.artifacts / name)
                    saved.append(self.artifacts / name)
        return saved

"""One run of the real lumvane_native executable."""

import os
import pathlib
import signal
import subprocess
import time


class App:
    def __init__(self, binary: pathlib.Path, env: dict, logdir: pathlib.Path, number: int,
                 keep=frozenset()):
        self.binary = binary
        self.keep = keep  # processes of the harness that outlive the app
        self.env = env
        self.stdout_path = logdir / f"app-{number}.stdout"
        self.stderr_path = logdir / f"app-{number}.stderr"
        self.process = None
        self.started_at = None

    def start(self):
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(
            [str(self.binary)], env=self.env, stdin=subprocess.DEVNULL,
            stdout=open(self.stdout_path, "wb"), stderr=open(self.stderr_path, "wb"),
            start_new_session=True)
        return self

    def alive(self) -> bool:
        return self.process is not None and self.process.poll() is None

    def wait(self, timeout: float = 30) -> int:
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the application was still running after {timeout:.0f} s")

    def stderr(self) -> str:
        try:
            return self.stderr_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def stop(self):
        """Ends the application and whatever it started in its session."""
        if self.process is None:
            return
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(10)
        end_leftovers(self.keep)


def end_leftovers(keep):
    """Kills what a run left behind outside its session.

    Helpers that left the session (the engine's sandboxed children) are
    orphans of this namespace's first process, the runner, and nobody's but
    this run's: end them so the next run starts on a quiet machine."""
    deadline = time.monotonic() + 10
    while (remaining := leftovers(keep)) and time.monotonic() < deadline:
        for pid in remaining:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.02)


def leftovers(keep):
    """Live processes of this PID namespace other than `keep` and ourselves;
    orphaned zombies are reaped on the way."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        pid = int(entry.name)
        if pid in keep or pid == os.getpid():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        state, ppid = stat.rsplit(")", 1)[1].split()[:2]
        if state == "Z":
            if int(ppid) == os.getpid():
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass
            continue
        found.append(pid)
    return found

"""Xvfb with openbox inside the test's namespace, driven with xdotool and
looked at with ImageMagick screenshots.

Keys go through XTEST (no --window) so that they reach the window manager's
bindings and GTK's accelerators the way a user's keys do.
"""

import os
import pathlib
import re
import subprocess
import time


class Image:
    """A screenshot as raw RGB, with the few look-ups the tests need."""

    def __init__(self, width: int, height: int, rgb: bytes):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def from_ppm(data: bytes) -> "Image":
        # P6 <w> <h> <max>\n<bytes>; ImageMagick writes no comments.
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        if not match or match.group(3) != b"255":
            raise ValueError("unexpected screenshot format")
        width, height = int(match.group(1)), int(match.group(2))
        return Image(width, height, data[match.end():match.end() + width * height * 3])

    def pixel(self, x: int, y: int):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, x: int, y: int, width: int, height: int) -> "Image":
        x, y = max(0, x), max(0, y)
        width, height = min(width, self.width - x), min(height, self.height - y)
        rows = [self.rgb[((y + r) * self.width + x) * 3:((y + r) * self.width + x + width) * 3]
                for r in range(height)]
        return Image(width, height, b"".join(rows))

    def find(self, color):
        """Pixel positions of exactly `color` ((r, g, b) or "#rrggbb")."""
        needle = bytes(parse_color(color))
        found = []
        start = 0
        while True:
            i = self.rgb.find(needle, start)
            if i < 0:
                return found
            if i % 3 == 0:
                found.append(((i // 3) % self.width, (i // 3) // self.width))
                start = i + 3
            else:
                start = i + 1

    def count(self, color) -> int:
        return len(self.find(color))

    def bands(self, color, min_per_row: int):
        """Runs of consecutive rows that each hold at least `min_per_row` pixels
        of `color`, as (first row, last row, leftmost x, rightmost x)."""
        rows = {}
        for x, y in self.find(color):
            rows.setdefault(y, []).append(x)
        found = []
        for y in sorted(rows):
            xs = rows[y]
            if len(xs) < min_per_row:
                continue
            if found and found[-1][1] == y - 1:
                top, _, left, right = found[-1]
                found[-1] = (top, y, min(left, min(xs)), max(right, max(xs)))
            else:
                found.append((y, y, min(xs), max(xs)))
        return found

    def bbox(self, color):
        """(x0, y0, x1, y1) around every pixel of `color`, or None."""
        points = self.find(color)
        if not points:
            return None
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        return min(xs), min(ys), max(xs), max(ys)


def parse_color(color):
    if isinstance(color, str):
        value = color.lstrip("#")
        return tuple(int(value[i:i + 2], 16) for i in (0, 2, 4))
    return tuple(color)


class Display:
    def __init__(self, workdir: pathlib.Path, number: int = 99, size=(1920, 1080)):
        self.workdir = workdir
        self.name = f":{number}"
        self.size = size
        self._xvfb = None
        self._wm = None

    @property
    def env(self):
        return {"DISPLAY": self.name}

    def start(self, timeout: float = 20):
        read_fd, write_fd = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", self.name, "-screen", "0", f"{self.size[0]}x{self.size[1]}x24",
             "-nolisten", "tcp", "-noreset", "-displayfd", str(write_fd)],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=open(self.workdir / "xvfb.log", "wb"))
        os.close(write_fd)
        # Xvfb writes the display number once it accepts clients.
        with os.fdopen(read_fd, "rb") as ready:
            if not ready.readline().strip():
                raise RuntimeError(f"Xvfb did not start; see {self.workdir / 'xvfb.log'}")
        self._wm = subprocess.Popen(["openbox", "--sm-disable"], env=self._child_env(),
                                    stdout=subprocess.DEVNULL,
                                    stderr=open(self.workdir / "openbox.log", "wb"))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                 env=self._child_env(), capture_output=True, text=True).stdout
            if "window id" in out:
                break
            if self._wm.poll() is not None:
                raise RuntimeError("openbox ended at start")
            time.sleep(0.05)
        else:
            raise RuntimeError("openbox did not take the screen")
        # The pointer starts in the middle of the screen, where a centred
        # window puts its button: keep it out of the way of hover styles.
        self.xdotool("mousemove", "0", "0")
        return self

    def stop(self):
        for process in (self._wm, self._xvfb):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()

    def _child_env(self):
        env = dict(os.environ)
        env.update(self.env)
        return env

    # ----------------------------------------------------------- xdotool
    def xdotool(self, *args, check=True) -> str:
        result = subprocess.run(["xdotool", *args], env=self._child_env(),
                                capture_output=True, text=True, timeout=20)
        if check and result.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def windows(self, name: str):
        out = self.xdotool("search", "--onlyvisible", "--name", name, check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, name: str = "^Lumvane$", timeout: float = 30, alive=None) -> int:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.windows(name)
            if found:
                return found[0]
            if alive is not None and not alive():
                raise AssertionError(f"the application ended before a window {name!r} appeared")
            time.sleep(0.1)
        raise AssertionError(f"no visible window named {name!r} after {timeout:.0f} s")

    def geometry(self, window: int):
        """(x, y, width, height) of the client window (its inner area)."""
        out = self.xdotool("getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def wait_geometry(self, window: int, predicate, timeout: float, what: str):
        deadline = time.monotonic() + timeout
        while True:
            geometry = self.geometry(window)
            if predicate(geometry):
                return geometry
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}; geometry {geometry}")
            time.sleep(0.05)

    def key(self, *keys):
        self.xdotool("key", "--clearmodifiers", *keys)

    def activate(self, window: int):
        self.xdotool("windowactivate", "--sync", str(window), check=False)

    def select_text_at(self, x: int, y: int, timeout: float = 10) -> str:
        """Triple-clicks at (x, y), which selects that paragraph, and returns
        the text the selection put on the PRIMARY selection."""
        self.xdotool("mousemove", str(x), str(y), "click", "--repeat", "3", "--delay", "80", "1")
        self.xdotool("mousemove", "0", "0")
        deadline = time.monotonic() + timeout
        while True:
            result = subprocess.run(["xclip", "-o", "-selection", "primary"],
                                    env=self._child_env(), capture_output=True, timeout=10)
            if result.returncode == 0 and result.stdout.strip():
                return result.stdout.decode("utf-8", errors="replace").strip()
            if time.monotonic() > deadline:
                raise AssertionError(f"nothing was selected at {x},{y}")
            time.sleep(0.1)

    # ------------------------------------------------------- screenshots
    def screenshot(self, path: pathlib.Path = None) -> Image:
        result = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self._child_env(),
                                capture_output=True, timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"import failed: {result.stderr.decode(errors='replace')}")
        if path is not None:
            subprocess.run(["convert", "ppm:-", str(path)], input=result.stdout, check=True,
                           timeout=30)
        return Image.from_ppm(result.stdout)

    def wait_image(self, predicate, timeout: float, what: str, region=None):
        """Polls screenshots until `predicate(image)` holds; returns the image."""
        deadline = time.monotonic() + timeout
        while True:
            image = self.screenshot()
            if region is not None:
                image = image.crop(*region)
            if predicate(image):
                return image
            if time.monotonic() > deadline:
                raise AssertionError(f"the screen never showed {what} within {timeout:.0f} s")
            time.sleep(0.2)

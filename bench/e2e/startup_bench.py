"""Start-up time and memory of the whole client beside Debian's chromium --app,
like for like. Run it with bench/e2e/run-startup-bench (see README.md here).

Both programs start in the end-to-end tests' world (private network, mount
and PID namespaces, test CA, hosts file, the HTTPS workspace on
127.0.0.1:443, Xvfb + openbox) and open the same workspace page. For each
pair of runs, in alternating order:
- cold: a fresh home; warm: the same home again, right after;
- exec -> workspace's first script: wall clock before exec to Date.now() in an
  inline script at the top of the workspace page's head (the client's figure
  includes its launcher page, its bridge call and its probe);
- exec -> first paint: the first screen sample that shows the first page's
  own colours over a fifth of the sampled rows (the launcher's background
  for the client, the workspace's for chromium, which has no launcher);
  sampled from the X server every few milliseconds through Xlib;
- exec -> workspace on screen: the same for the workspace page's colour;
- PSS: sum of /proc/<pid>/smaps_rollup over every process of the run, once
  the workspace has reported its load event, by process role.
The table goes to stdout, every figure to results.json in the artifacts.
"""

import array
import collections
import ctypes
import json
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import threading
import time

from harness import app as app_module
from harness import server

RUNS = int(os.environ.get("LUMVANE_BENCH_RUNS", "7"))
CPUS = os.environ.get("LUMVANE_BENCH_CPUS", "")
SESSION_BUS = os.environ.get("LUMVANE_BENCH_SESSION_BUS", "1") == "1"
# Another build of the client in chromium's place, to weigh one change.
VERSUS = os.environ.get("LUMVANE_BENCH_VERSUS", "")
SETTLE = 1.0  # seconds after the load event before PSS is sampled

LAUNCHER_BACKGROUND = "#efece3"
WORKSPACE_BACKGROUND = "#2050a0"

# The first script of the page is the measuring point; the report that carries
# its clock reading goes out afterwards and costs the page nothing before it.
WORKSPACE_PAGE = server.page(f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<script>
const firstScript = Date.now();
{server.REPORT_JS}
report({{event: "first-script", at: firstScript}});
addEventListener("load", () => report({{event: "load", at: Date.now()}}));
</script>
<title>Workspace</title></head>
<body style="margin:0;background:{WORKSPACE_BACKGROUND}"><p>workspace</p></body></html>""")


# ------------------------------------------------------------------ screen
class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class ScreenWatch:
    """Samples rows of the root window through Xlib until each colour it
    watches for covers a fifth of them, and notes the wall-clock time. A row
    costs one round trip to the X server, so a sample of all rows takes well
    under a millisecond: the figures are good to a few milliseconds."""

    ROWS = 12
    SHARE = 0.2
    PERIOD = 0.004

    def __init__(self, display_name, colours):
        self._x = ctypes.CDLL("libX11.so.6")
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XDefaultRootWindow.restype = ctypes.c_ulong
        self._x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self._x.XGetImage.restype = ctypes.POINTER(_XImage)
        self._x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self._x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        self._x.XDisplayWidth.argtypes = self._x.XDisplayHeight.argtypes = [
            ctypes.c_void_p, ctypes.c_int]
        self._display = self._x.XOpenDisplay(display_name.encode())
        if not self._display:
            raise RuntimeError(f"cannot open the display {display_name}")
        self._root = self._x.XDefaultRootWindow(self._display)
        self._width = self._x.XDisplayWidth(self._display, 0)
        height = self._x.XDisplayHeight(self._display, 0)
        top, bottom = height // 6, height - height // 6
        self._rows = [top + (bottom - top) * i // (self.ROWS - 1) for i in range(self.ROWS)]
        # ZPixmap at depth 24 is 32 bits per pixel, blue first; the fourth
        # byte is 0 or 255 depending on who drew the pixel.
        self._needles = {name: bytes(reversed(server_colour(colour)))
                         for name, colour in colours.items()}
        self._seen = {}
        self._stop = threading.Event()
        self._thread = None

    def start(self):
        self._seen = {}
        self._stop.clear()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def seen_count(self):
        return len(self._seen)

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join()
        return dict(self._seen)

    def _sample(self):
        counts = dict.fromkeys(self._needles, 0)
        for y in self._rows:
            image = self._x.XGetImage(self._display, self._root, 0, y, self._width, 1,
                                      0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
            if not image:
                continue
            row = ctypes.string_at(image.contents.data, image.contents.bytes_per_line)
            self._x.XDestroyImage(image)
            for name, needle in self._needles.items():
                counts[name] += row.count(needle)
        return counts

    def _watch(self):
        total = self.ROWS * self._width
        while not self._stop.is_set() and len(self._seen) < len(self._needles):
            at = time.time()
            for name, count in self._sample().items():
                if name not in self._seen and count >= total * self.SHARE:
                    self._seen[name] = at
            time.sleep(self.PERIOD)


def server_colour(colour):
    value = colour.lstrip("#")
    return [int(value[i:i + 2], 16) for i in (0, 2, 4)]


# ------------------------------------------------------------------ memory
def _pss_kib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass  # gone meanwhile
    return 0


UI_NAMES = {"lumvane_native"}


def _role(pid):
    """The part a process plays: UI, web, network, GPU or other."""
    try:
        comm = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
        argv = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except OSError:
        return None
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    if comm.startswith("WebKitGPUProces"):
        return "GPU"
    if comm in UI_NAMES:
        return "UI"
    # chromium rewrites its command line into one space-separated string.
    args = [w for a in argv for w in a.decode(errors="replace").split(" ")]
    if comm in ("chromium", "chrome") or args and args[0].endswith("/chromium"):
        kind = next((a.split("=", 1)[1] for a in args if a.startswith("--type=")), None)
        if kind is None:
            return "UI"
        if kind == "renderer":
            return "web"
        if kind == "gpu-process":
            return "GPU"
        if kind == "utility" and any("network.mojom.NetworkService" in a for a in args):
            return "network"
        return "other"
    return "other"


def _pss_by_role(pids):
    roles = {}
    for pid in pids:
        role = _role(pid)
        if role is None:
            continue
        roles[role] = roles.get(role, 0) + _pss_kib(pid)
    return roles


TICK = os.sysconf("SC_CLK_TCK")


def _cpu_ms(pids):
    """CPU time (user + system) that the run's processes have used so far,
    with that of their children that ended and were waited for: the work
    the start-up cost, whatever the machine's load."""
    total = 0
    for pid in pids:
        try:
            fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += sum(int(f) for f in fields[11:15])  # utime stime cutime cstime
    return total * 1000 / TICK


PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
PFN_MASK = (1 << 55) - 1


def _resident_frames(pid):
    """The physical frames of every resident page of a process (root only)."""
    frames = []
    try:
        with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            span = None
            for line in smaps:
                head = line.split(maxsplit=1)[0]
                if "-" in head and not head.endswith(":"):
                    start, end = (int(x, 16) for x in head.split("-"))
                    span = (start, end)
                elif head == "Rss:" and span and int(line.split()[1]) > 0:
                    start, end = span
                    pagemap.seek(start // 4096 * 8)
                    entries = array.array("Q", pagemap.read((end - start) // 4096 * 8))
                    frames.extend(e & PFN_MASK for e in entries if e >> 63)
    except OSError:
        pass  # gone meanwhile
    return frames


def _alone_pss_kib(pids, world):
    """PSS as on a machine where nothing runs but this test world (X server,
    window manager, session buses, the runner and the run): each resident
    page is split among the processes of `world` that map it, and no one
    else. Plain PSS also splits shared library pages with every unrelated
    process on the machine, so other programs of the same engine running
    beside the benchmark lower it."""
    frames = {pid: _resident_frames(pid) for pid in world}
    mappers = collections.Counter()
    for pid_frames in frames.values():
        mappers.update(set(pid_frames))
    return {pid: sum(1 / mappers[f] for f in frames[pid]) * PAGE_KIB for pid in pids}


def _alone_by_role(pids):
    world = [int(p.name) for p in pathlib.Path("/proc").iterdir() if p.name.isdigit()]
    roles = {}
    for pid, kib in _alone_pss_kib(pids, world).items():
        role = _role(pid)
        if role is not None:
            roles[role] = roles.get(role, 0) + kib
    return roles


def _settled_pss(keep, samples=5):
    # The engines trim caches for a moment after load: the median of a few
    # samples a quarter of a second apart, taken by total.
    taken = []
    for _ in range(samples):
        time.sleep(0.25)
        roles = _pss_by_role(app_module.leftovers(keep))
        taken.append((sum(roles.values()), roles))
    taken.sort(key=lambda item: item[0])
    return taken[len(taken) // 2][1]


# ------------------------------------------------------------------ runs
class Program:
    """One of the two programs under measurement: how to start it in a home."""

    def __init__(self, key, name, argv_for):
        self.key = key
        self.name = name
        self.argv_for = argv_for


class Run:
    def __init__(self, argv, env, keep, log):
        self.keep = keep
        self.log = log
        self.process = None
        self.started = None
        self.argv = ([shutil.which("taskset"), "-c", CPUS] if CPUS else []) + argv
        self.env = env

    def start(self):
        self.started = time.time()
        self.started_monotonic = time.monotonic()
        self.process = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=open(self.log, "ab"),
                                        start_new_session=True)
        return self

    def stop(self):
        # Politely first, so that a warm start finds a profile that was shut
        # down cleanly (no "restore pages" for chromium), then whatever is left.
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(8)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(8)
        app_module.end_leftovers(self.keep)


def _one_run(e2e, program, home, keep, watch, env_extra):
    e2e.server.reset_log()
    env = e2e.app_env(home, extra=env_extra)
    run = Run(program.argv_for(home), env, keep, e2e.artifacts / f"{program.key}.stderr")
    watch.start()
    run.start()
    try:
        script = e2e.server.wait_report("first-script", timeout=60)
        cpu = _cpu_ms(app_module.leftovers(keep))
        e2e.server.wait_report("load", timeout=60)
        request = e2e.server.wait_request("/app", timeout=5)[-1]
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and watch.seen_count() < 2:
            time.sleep(0.02)
        seen = watch.stop()
        time.sleep(SETTLE)
        pss = _settled_pss(keep)
        alone = _alone_by_role(app_module.leftovers(keep))
    finally:
        watch.stop()
        run.stop()
    ms = lambda at: round((at - run.started) * 1000) if at is not None else None  # noqa: E731
    return {
        "first_script_ms": script["at"] - run.started * 1000,
        # The workspace GET at the server, for reference: the client's probe
        # and its web view's load both come before the page's script.
        "workspace_request_ms": round((request.at - run.started_monotonic) * 1000),
        # Whichever page shows first: on a cold start the client's launcher
        # may be replaced by the workspace before it is ever drawn.
        "first_paint_ms": ms(min(seen.values())) if seen else None,
        "workspace_on_screen_ms": ms(seen.get("workspace")),
        "cpu_ms": cpu,
        "pss_kib": pss,
        "pss_alone_kib": alone,
    }


def _start_desktop_buses(e2e):
    """The session bus and the accessibility bus, as a desktop session has
    them before any program starts; without them each program would start
    (and be charged for) its own, or activate them on its first run only."""
    log = open(e2e.artifacts / "dbus.log", "ab")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                            "--nopidfile"], stdout=subprocess.PIPE, stderr=log, text=True)
    address = bus.stdout.readline().strip()
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, **e2e.display.env)
    a11y = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                           "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                          env=env, capture_output=True, text=True, timeout=20)
    if a11y.returncode == 0:
        subprocess.run(["dbus-send", f"--bus={a11y.stdout.strip()}", "--print-reply",
                        "--dest=org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                        "org.freedesktop.DBus.Peer.Ping"],
                       env=env, stdout=subprocess.DEVNULL, stderr=log, timeout=20)
    return address


def _median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def bench_startup_memory(e2e):
    chromium = shutil.which("chromium")
    if not chromium and not VERSUS:
        raise AssertionError("chromium is not installed: bench/e2e/run-startup-bench installs it")
    env_extra = {}
    if SESSION_BUS:
        env_extra["DBUS_SESSION_BUS_ADDRESS"] = _start_desktop_buses(e2e)
    # The harness and the desktop's services outlive every run; all else
    # belongs to the run.
    keep = frozenset(p.pid for p in e2e._harness_processes()) | frozenset(
        app_module.leftovers(frozenset()))
    e2e.server.route("/app", WORKSPACE_PAGE)

    client = Program("client", "lumvane_native", lambda home: [str(e2e.binary)])
    if VERSUS:
        UI_NAMES.update(pathlib.Path(p).name[:15] for p in (e2e.binary, VERSUS))
        browser = Program("chromium", "other build", lambda home: [VERSUS])
    else:
        browser = Program("chromium", "chromium --app", lambda home: [
            chromium, f"--app={e2e.app_url}", f"--user-data-dir={home / 'chromium'}",
            "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--disable-sync",
            # Root: no setuid sandbox. The test CA is in no store chromium
            # reads, and there is no certutil here to put it in one.
            "--no-sandbox", "--ignore-certificate-errors", "--window-size=1380,900"])

    watch = ScreenWatch(e2e.display.name, {"launcher": LAUNCHER_BACKGROUND,
                                           "workspace": WORKSPACE_BACKGROUND})
    load_before = os.getloadavg()
    results = {"client": {"cold": [], "warm": []}, "chromium": {"cold": [], "warm": []}}
    for i in range(RUNS):
        order = (client, browser) if i % 2 == 0 else (browser, client)
        homes = {p.key: e2e.new_home(f"{p.key}-{i}") for p in order}
        for temperature in ("cold", "warm"):
            for program in order:
                result = _one_run(e2e, program, homes[program.key], keep, watch, env_extra)
                results[program.key][temperature].append(result)
                print(f"run {i + 1}/{RUNS} {temperature:4} {program.name:15} "
                      f"first script {result['first_script_ms']:6.0f} ms, "
                      f"first paint {result['first_paint_ms']} ms, "
                      f"workspace shown {result['workspace_on_screen_ms']} ms, "
                      f"CPU {result['cpu_ms']:.0f} ms, "
                      f"PSS {sum(result['pss_kib'].values()) / 1024:.0f} MiB "
                      f"(alone {sum(result['pss_alone_kib'].values()) / 1024:.0f})", flush=True)
                time.sleep(0.3)
    load_after = os.getloadavg()
    _report(e2e, results, load_before, load_after, browser.name)


def _figures(results, key, temperature, pick):
    return [pick(r) for r in results[key][temperature]]


def _report(e2e, results, load_before, load_after, other):
    rows = []

    def row(label, pick, temperature, unit, scale=1.0):
        ours = _figures(results, "client", temperature, pick)
        theirs = _figures(results, "chromium", temperature, pick)
        ratios = [a / b for a, b in zip(ours, theirs) if a and b]
        rows.append({
            "figure": label, "unit": unit,
            "lumvane": _median(ours), "chromium": _median(theirs),
            "paired_ratio": _median(ratios),
            "ratio_range": [min(ratios), max(ratios)] if ratios else None,
            "lumvane_runs": ours, "chromium_runs": theirs,
            "scale": scale,
        })

    for temperature in ("cold", "warm"):
        row(f"{temperature}: exec -> workspace's first script",
            lambda r: r["first_script_ms"], temperature, "ms")
        row(f"{temperature}: exec -> first paint (launcher / first page)",
            lambda r: r["first_paint_ms"], temperature, "ms")
        row(f"{temperature}: exec -> workspace on screen",
            lambda r: r["workspace_on_screen_ms"], temperature, "ms")
        row(f"{temperature}: CPU time until the first script",
            lambda r: r["cpu_ms"], temperature, "ms")
    for key, name in (("pss_kib", "PSS"), ("pss_alone_kib", "PSS alone")):
        for role in ("total", "UI", "web", "network", "GPU", "other"):
            pick = (lambda r, key=key: sum(r[key].values())) if role == "total" else (
                lambda r, key=key, role=role: r[key].get(role, 0))
            row(f"{name} {role} (cold, after load)", pick, "cold", "MiB", 1 / 1024)

    print()
    print(f"{RUNS} alternating pairs per temperature; medians, and the median of the "
          f"paired ratios lumvane_native / {other}")
    print(f"load average before {load_before[0]:.2f}, after {load_after[0]:.2f}; "
          f"CPUs: {CPUS or 'all'}; session bus: {'yes' if SESSION_BUS else 'no'}; "
          f"{os.cpu_count()} CPUs")
    print(f"{'figure':55} {'lumvane':>9} {other[:9]:>9} {'ratio':>6}  {'range':>11}")
    for r in rows:
        def fmt(v):
            return "-" if v is None else f"{v * r['scale']:.0f}"
        ratio = "-" if r["paired_ratio"] is None else f"{r['paired_ratio']:.2f}"
        span = ("" if not r["ratio_range"]
                else f"{r['ratio_range'][0]:.2f}-{r['ratio_range'][1]:.2f}")
        print(f"{r['figure']:55} {fmt(r['lumvane']):>6} {r['unit']:3}"
              f"{fmt(r['chromium']):>6} {r['unit']:3}{ratio:>6}  {span:>11}")
    (e2e.artifacts / "results.json").write_text(json.dumps({
        "runs": RUNS, "cpus": CPUS or "all", "session_bus": SESSION_BUS,
        "load_before": load_before, "load_after": load_after,
        "table": rows, "raw": results}, indent=2, default=str))
    print(f"details: {e2e.artifacts / 'results.json'}")

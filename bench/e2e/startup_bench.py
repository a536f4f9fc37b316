"""Start-up time and memory of the whole client beside the floor (the least
WebKitGTK program that shows the workspace, bench/e2e/floor.cpp) and Debian's
chromium --app, like for like. Run it with bench/e2e/run-startup-bench (see
README.md here).

The programs start in the end-to-end tests' world (private network, mount
and PID namespaces, test CA, hosts file, the HTTPS workspace on
127.0.0.1:443, Xvfb + openbox) and open the same workspace page. For each
round of runs, in an order that turns from round to round:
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
  the workspace has reported its load event, by process role;
- the timeline: the client's own marks (its debug messages with
  G_MESSAGES_DEBUG=lumvane), the server's clock (each connection's TLS
  handshake, each request) and the screen, all from exec.
The tables go to stdout, every figure to results.json in the artifacts.
"""

import array
import collections
import ctypes
import json
import os
import pathlib
import re
import shutil
import signal
import statistics
import subprocess
import threading
import time

from harness import app as app_module
from harness import server

RUNS = int(os.environ.get("LUMVANE_BENCH_RUNS", "7"))
FLOOR = os.environ.get("LUMVANE_BENCH_FLOOR", "")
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

    def seen(self, name):
        return name in self._seen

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


UI_NAMES = {"lumvane_native", "startup_floor"}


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
    """One of the programs under measurement: how to start it in a home."""

    def __init__(self, key, name, argv_for, env=None):
        self.key = key
        self.name = name
        self.argv_for = argv_for
        self.env = env or {}


class Run:
    def __init__(self, argv, env, keep, log):
        self.keep = keep
        self.log = log
        self.process = None
        self.started = None
        self.argv = ([shutil.which("taskset"), "-c", CPUS] if CPUS else []) + argv
        self.env = env
        self.log_offset = 0

    def start(self):
        self.log_offset = self.log.stat().st_size if self.log.exists() else 0
        self.started = time.time()
        self.started_monotonic = time.monotonic()
        # GLib prints debug messages, the client's marks among them, on stdout.
        log = open(self.log, "ab")
        self.process = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=log, stderr=log, start_new_session=True)
        return self

    def output(self):
        with open(self.log, "rb") as log:
            log.seek(self.log_offset)
            return log.read().decode(errors="replace")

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


# ---------------------------------------------------------------- timeline
# The client's marks, as its debug messages print them (platform/base/marks.h):
# "... mark <what> at <CLOCK_MONOTONIC microseconds>".
MARK = re.compile(r"\bmark (.+) at (\d+)\s*$")


def _mark_name(what):
    """A page's loads are named by the page: the launcher is on the local
    scheme, the workspace on https."""
    for event in ("load started", "load committed", "load finished"):
        if what.startswith(event + " "):
            uri = what[len(event) + 1:]
            page = "workspace" if uri.startswith("https:") else "launcher"
            return f"{page} {event.split()[1]}"
    return what


def _marks(output, started_monotonic):
    found = {}
    for line in output.splitlines():
        match = MARK.search(line)
        if match:
            name = _mark_name(match.group(1))
            # The first of each: a second launcher load (a reload) is not the start.
            found.setdefault(name, (int(match.group(2)) / 1e6 - started_monotonic) * 1000)
    return found


def _server_events(server, started_monotonic):
    """The workspace's side: the application URL's requests (the client's
    first is its probe, its last the web view's) and the TLS handshake of the
    connection each came on."""
    ms = lambda at: (at - started_monotonic) * 1000  # noqa: E731
    with server._changed:
        requests = [r for r in server.requests if r.path == "/app" and r.method == "GET"]
        handshakes = {h.connection: h.at for h in server.handshakes if h.ok}
    events = {}
    if not requests:
        return events
    named = [("workspace", requests[-1])]
    if len(requests) > 1:
        named.insert(0, ("probe", requests[0]))
    for name, request in named:
        events[f"{name} request (server)"] = ms(request.at)
        if request.connection in handshakes:
            events[f"{name} TLS done (server)"] = ms(handshakes[request.connection])
    return events


def _one_run(e2e, program, home, keep, watch, env_extra):
    e2e.server.reset_log()
    env = e2e.app_env(home, extra=dict(env_extra, **program.env))
    run = Run(program.argv_for(home), env, keep, e2e.artifacts / f"{program.key}.log")
    watch.start()
    run.start()
    try:
        script = e2e.server.wait_report("first-script", timeout=60)
        cpu = _cpu_ms(app_module.leftovers(keep))
        e2e.server.wait_report("load", timeout=60)
        e2e.server.wait_request("/app", timeout=5)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not watch.seen("workspace"):
            time.sleep(0.02)
        seen = watch.stop()
        events = _server_events(e2e.server, run.started_monotonic)
        time.sleep(SETTLE)
        pss = _settled_pss(keep)
        alone = _alone_by_role(app_module.leftovers(keep))
    finally:
        watch.stop()
        run.stop()
    ms = lambda at: round((at - run.started) * 1000) if at is not None else None  # noqa: E731
    first_script = script["at"] - run.started * 1000
    timeline = _marks(run.output(), run.started_monotonic)
    timeline.update(events)
    timeline["first script"] = first_script
    for name, label in (("launcher", "launcher on screen"), ("workspace", "workspace on screen")):
        if name in seen:
            timeline[label] = ms(seen[name])
    return {
        "first_script_ms": first_script,
        # The workspace GET at the server, for reference: the client's probe
        # and its web view's load both come before the page's script.
        "workspace_request_ms": events.get("workspace request (server)"),
        # Whichever page shows first: on a cold start the client's launcher
        # may be replaced by the workspace before it is ever drawn.
        "first_paint_ms": ms(min(seen.values())) if seen else None,
        "workspace_on_screen_ms": ms(seen.get("workspace")),
        "cpu_ms": cpu,
        "pss_kib": pss,
        "pss_alone_kib": alone,
        "timeline_ms": timeline,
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
    if not FLOOR or not pathlib.Path(FLOOR).exists():
        raise AssertionError("the floor program is missing: bench/e2e/run-startup-bench builds it")
    env_extra = {}
    if SESSION_BUS:
        env_extra["DBUS_SESSION_BUS_ADDRESS"] = _start_desktop_buses(e2e)
    # The harness and the desktop's services outlive every run; all else
    # belongs to the run.
    keep = frozenset(p.pid for p in e2e._harness_processes()) | frozenset(
        app_module.leftovers(frozenset()))
    e2e.server.route("/app", WORKSPACE_PAGE)

    # Its marks, and no other domain's debug messages.
    client = Program("client", "lumvane_native", lambda home: [str(e2e.binary)],
                     env={"G_MESSAGES_DEBUG": "lumvane"})
    floor = Program("floor", "floor", lambda home: [FLOOR, e2e.app_url])
    if VERSUS:
        UI_NAMES.update(pathlib.Path(p).name[:15] for p in (e2e.binary, VERSUS))
        other = Program("other", "other build", lambda home: [VERSUS],
                        env={"G_MESSAGES_DEBUG": "lumvane"})
    else:
        other = Program("other", "chromium --app", lambda home: [
            chromium, f"--app={e2e.app_url}", f"--user-data-dir={home / 'chromium'}",
            "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--disable-sync",
            # Root: no setuid sandbox. The test CA is in no store chromium
            # reads, and there is no certutil here to put it in one.
            "--no-sandbox", "--ignore-certificate-errors", "--window-size=1380,900"])
    programs = [client, floor, other]

    watch = ScreenWatch(e2e.display.name, {"launcher": LAUNCHER_BACKGROUND,
                                           "workspace": WORKSPACE_BACKGROUND})
    load_before = os.getloadavg()
    results = {p.key: {"cold": [], "warm": []} for p in programs}
    for i in range(RUNS):
        # Each program takes each place in turn, so all see the same load.
        turn = i % len(programs)
        order = programs[turn:] + programs[:turn]
        if i % 2:
            order.reverse()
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
    _report(e2e, results, load_before, load_after, other.name)


def _figures(results, key, temperature, pick):
    return [pick(r) for r in results[key][temperature]]


def _paired(ours, theirs):
    """Each client run against the run of the other program in the same round."""
    ratios = [a / b for a, b in zip(ours, theirs) if a and b]
    return (_median(ratios), [min(ratios), max(ratios)] if ratios else None)


def _timeline(results, temperature):
    """Median moment of each event of the client's start, in order, with the
    floor's and the other program's where they have the same event."""
    def medians(key):
        events = collections.defaultdict(list)
        for r in results[key][temperature]:
            for name, at in r["timeline_ms"].items():
                events[name].append(at)
        return {name: (_median(ats), len(ats)) for name, ats in events.items()}

    client, floor, other = medians("client"), medians("floor"), medians("other")
    rows = []
    previous = 0.0
    for name, (at, count) in sorted(client.items(), key=lambda item: item[1][0]):
        rows.append({"event": name, "client_ms": at, "step_ms": at - previous, "runs": count,
                     "floor_ms": floor.get(name, (None,))[0],
                     "other_ms": other.get(name, (None,))[0]})
        previous = at
    return rows


def _report(e2e, results, load_before, load_after, other):
    rows = []

    def row(label, pick, temperature, unit, scale=1.0):
        ours = _figures(results, "client", temperature, pick)
        floor = _figures(results, "floor", temperature, pick)
        theirs = _figures(results, "other", temperature, pick)
        to_floor, floor_range = _paired(ours, floor)
        to_other, other_range = _paired(ours, theirs)
        rows.append({
            "figure": label, "unit": unit,
            "lumvane": _median(ours), "floor": _median(floor), "other": _median(theirs),
            "floor_ratio": to_floor, "floor_ratio_range": floor_range,
            "other_ratio": to_other, "other_ratio_range": other_range,
            "lumvane_runs": ours, "floor_runs": floor, "other_runs": theirs,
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
    timelines = {t: _timeline(results, t) for t in ("cold", "warm")}

    def fmt(v, scale=1.0):
        return "-" if v is None else f"{v * scale:.0f}"

    def ratio(value, span):
        if value is None:
            return f"{'-':>6} {'':>11}"
        return f"{value:>6.2f} {span[0]:>5.2f}-{span[1]:<5.2f}"

    print()
    print(f"{RUNS} rounds per temperature, the programs in turning order; medians, and the "
          f"median of the paired ratios lumvane_native / floor and / {other}")
    print(f"load average before {load_before[0]:.2f}, after {load_after[0]:.2f}; "
          f"CPUs: {CPUS or 'all'}; session bus: {'yes' if SESSION_BUS else 'no'}; "
          f"{os.cpu_count()} CPUs")
    print(f"{'figure':50} {'lumvane':>9} {'floor':>9} {other[:9]:>9} "
          f"{'/floor':>6} {'range':>11} {'/other':>6} {'range':>11}")
    for r in rows:
        s, u = r["scale"], r["unit"]
        print(f"{r['figure']:50} {fmt(r['lumvane'], s):>6} {u:2} {fmt(r['floor'], s):>6} {u:2} "
              f"{fmt(r['other'], s):>6} {u:2} "
              f"{ratio(r['floor_ratio'], r['floor_ratio_range'])} "
              f"{ratio(r['other_ratio'], r['other_ratio_range'])}")
    for temperature, timeline in timelines.items():
        print()
        print(f"where the client's {temperature} start goes (ms from exec, medians; "
              f"step = since the row above)")
        print(f"{'event':40} {'at':>6} {'step':>6} {'floor':>6} {other[:9]:>9}")
        for t in timeline:
            print(f"{t['event']:40} {fmt(t['client_ms']):>6} {fmt(t['step_ms']):>6} "
                  f"{fmt(t['floor_ms']):>6} {fmt(t['other_ms']):>9}")
    (e2e.artifacts / "results.json").write_text(json.dumps({
        "runs": RUNS, "cpus": CPUS or "all", "session_bus": SESSION_BUS,
        "load_before": load_before, "load_after": load_after, "other": other,
        "table": rows, "timeline": timelines, "raw": results}, indent=2, default=str))
    print(f"details: {e2e.artifacts / 'results.json'}")

"""Start-up time and memory of the whole client, beside Debian's chromium --app.

Run through the end-to-end runner, which puts it in the same namespaces as the
tests (see run-startup-bench). For each browser, five cold starts, each with a
fresh home:
- start-up: from the process start to the first request for the application
  URL at the server (for the client: its hand-over probe; chromium has no
  probe, so its page request);
- memory: PSS of every process of the run (UI, network and web processes,
  sandbox helpers), summed from /proc/<pid>/smaps_rollup once the workspace
  page has reported its load event.
The medians go to stdout and to results.json in the artifacts folder.
"""

import json
import pathlib
import shutil
import statistics
import subprocess
import time

from harness import app as app_module
from harness import launcher

RUNS = 5

LOADED_PAGE = launcher.workspace_page(
    head="<script>addEventListener('load', () => report({event: 'load'}));</script>")


def _pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass  # gone meanwhile
    return total


def _pss_by_name(pids):
    """MiB of PSS per process name, so the engine's share and that of helpers
    the session starts on its own (D-Bus autolaunch, accessibility bus) show
    apart."""
    by_name = {}
    for pid in pids:
        try:
            name = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            continue
        by_name[name] = by_name.get(name, 0) + _pss_kib([pid])
    return {name: round(kib / 1024, 1) for name, kib in sorted(by_name.items())}


def _settled_pss(keep, samples=5):
    # The engine trims caches for a moment after load: take the median of a
    # few samples a quarter second apart.
    values = []
    for _ in range(samples):
        time.sleep(0.25)
        values.append(_pss_kib(app_module.leftovers(keep)))
    return statistics.median(values)


def _measure(e2e, start, keep):
    times, memory = [], []
    processes = None
    for _ in range(RUNS):
        e2e.server.reset_log()
        e2e.server.route("/app", LOADED_PAGE)
        started, stop = start()
        first = e2e.server.wait_request("/app", timeout=60)[0]
        times.append(first.at - started)
        e2e.server.wait_report("load", timeout=60)
        memory.append(_settled_pss(keep))
        processes = _pss_by_name(app_module.leftovers(keep))
        stop()
    return times, memory, processes


def bench_startup_memory(e2e):  # limit: 900
    keep = frozenset(p.pid for p in e2e._harness_processes())
    results = {}

    def start_client():
        app = e2e.start_app()
        return app.started_at, lambda: e2e.stop_app(app)

    results["lumvane_native"] = _measure(e2e, start_client, keep)

    chromium = shutil.which("chromium")
    if chromium:
        def start_chromium():
            home = e2e.new_home()
            env = e2e.app_env(home)
            started = time.monotonic()
            process = subprocess.Popen(
                [chromium, f"--app={e2e.app_url}", f"--user-data-dir={home / 'chromium'}",
                 "--no-first-run", "--no-default-browser-check", "--disable-sync",
                 # Root in a container: no setuid sandbox; the test CA is not in
                 # chromium's own store.
                 "--no-sandbox", "--ignore-certificate-errors",
                 "--window-size=1380,900"],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
            tracked = app_module.App(pathlib.Path(chromium), env, e2e.artifacts, 0, keep)
            tracked.process = process
            return started, tracked.stop

        results["chromium --app"] = _measure(e2e, start_chromium, keep)
    else:
        print("chromium is not installed: run bench/e2e/run-startup-bench, which installs it")

    summary = {}
    print(f"{'':18} {'start-up to first /app request':>32} {'PSS after load':>16}")
    for name, (times, memory, processes) in results.items():
        summary[name] = {
            "startup_ms": [round(t * 1000) for t in times],
            "pss_mib": [round(m / 1024, 1) for m in memory],
            "median_startup_ms": round(statistics.median(times) * 1000),
            "median_pss_mib": round(statistics.median(memory) / 1024, 1),
            "pss_mib_by_process_last_run": processes,
        }
        print(f"{name:18} {summary[name]['median_startup_ms']:>29} ms "
              f"{summary[name]['median_pss_mib']:>12} MiB")
        print(f"{'':18} last run by process: {processes}")
    (e2e.artifacts / "results.json").write_text(json.dumps(summary, indent=2))
    print(f"details: {e2e.artifacts / 'results.json'}")

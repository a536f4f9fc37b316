#!/usr/bin/env python3
"""Runs one end-to-end test: `run.py --app BIN --host HOST --artifacts DIR FILE::FUNCTION`.

The runner re-executes itself inside fresh network, mount and PID namespaces
(root only), sets up the test's world there (harness/context.py), calls the
test function with it and tears everything down. The PID namespace ends every
process the test started once the runner ends, whatever happened.
"""

import argparse
import importlib.util
import os
import pathlib
import shutil
import signal
import sys
import traceback

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

SKIP = 77  # ctest's SKIP_RETURN_CODE for this directory


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, type=pathlib.Path)
    parser.add_argument("--host", required=True)
    parser.add_argument("--artifacts", required=True, type=pathlib.Path)
    parser.add_argument("--limit", type=int, default=60, help="seconds for the whole test")
    parser.add_argument("test", help="FILE::FUNCTION")
    return parser.parse_args()


def reexec_in_namespaces():
    if os.geteuid() != 0:
        print("SKIPPED: the end-to-end tests need root for their namespaces")
        sys.exit(SKIP)
    if not shutil.which("unshare"):
        print("unshare is missing (util-linux)")
        sys.exit(1)
    env = dict(os.environ, LUMVANE_E2E_INSIDE="1")
    os.execvpe("unshare", ["unshare", "--net", "--mount", "--propagation", "private",
                           "--pid", "--fork", "--kill-child", "--mount-proc", "--",
                           sys.executable, str(pathlib.Path(__file__).resolve()),
                           *sys.argv[1:]], env)


def load_test(test_id: str):
    """The test function named by "FILE::FUNCTION"."""
    file_name, _, function = test_id.partition("::")
    path = (HERE / file_name).resolve()
    found = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return getattr(module, function)


class _OutOfTime(BaseException):
    pass


def _out_of_time(signum, frame):
    raise _OutOfTime()


def main():
    args = parse()
    if os.environ.get("LUMVANE_E2E_INSIDE") != "1":
        reexec_in_namespaces()

    from harness.context import E2E  # noqa: E402 - after sys.path is set

    if not args.app.exists():
        print(f"{args.app} does not exist: build the target lumvane_native first")
        return 1
    test = load_test(args.test)
    if args.artifacts.exists():
        shutil.rmtree(args.artifacts)
    args.artifacts.mkdir(parents=True)

    e2e = E2E(args.app.resolve(), args.host, args.artifacts,
              with_display=getattr(test, "with_display", True))
    signal.signal(signal.SIGALRM, _out_of_time)
    signal.signal(signal.SIGTERM, _out_of_time)
    signal.alarm(args.limit)
    failure = None
    try:
        e2e.setup()
        test(e2e)
    except _OutOfTime:
        failure = f"the test ran out of its {args.limit} s"
    except Exception:  # noqa: BLE001 - every failure is reported the same way
        failure = traceback.format_exc()
    if failure is not None:
        signal.alarm(30)
        try:
            print(failure)
            saved = e2e.save_artifacts()
            for app in e2e.apps:
                tail = app.stderr()[-3000:]
                if tail:
                    print(f"--- stderr of {app.stderr_path.name} (tail) ---\n{tail}")
            print("Artifacts:")
            for path in saved:
                print(f"  {path}")
        except _OutOfTime:
            print("(saving the artifacts ran out of time)")
    try:
        signal.alarm(30)
        e2e.teardown()
    except _OutOfTime:
        pass
    signal.alarm(0)
    print("PASSED" if failure is None else "FAILED")
    return 0 if failure is None else 1


if __name__ == "__main__":
    sys.exit(main())

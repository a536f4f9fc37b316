"""The configuration generator (tools/embed, mode "config") on copies of
config/: what the capabilities grant on this build, and a clear stop, naming
the file and the key, on anything the record or the permission tables cannot
hold.

    test_config.py <embed executable> <config folder>
"""

import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile


def run(embed, folder):
    out = pathlib.Path(folder).parent / "out.cpp"
    if out.exists():
        out.unlink()
    done = subprocess.run([embed, "config", str(out), str(folder), "LUMVANE_APP_HOST=host.test"],
                          capture_output=True, timeout=60)
    return done.returncode, done.stderr.decode("utf-8", "replace"), (
        out.read_text() if out.exists() else "")


def command_entries(source):
    """(command, denied, remote) of each entry of the resolved command table, in order."""
    block = re.search(r"kCommandEntries\[\] = \{\n(.*?)\n\};", source, re.S)
    if not block:
        return []
    return re.findall(r'^    \{"([^"]*)", (true|false), "([^"]*)",', block.group(1), re.M)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def copy(config, base):
    folder = pathlib.Path(base) / "config"
    shutil.copytree(config, folder, ignore=shutil.ignore_patterns("icons"))
    return folder


def edit(folder, name, change):
    path = folder / name
    data = json.loads(path.read_text())
    change(data)
    path.write_text(json.dumps(data))


def test_what_this_build_grants(embed, config, base):
    folder = copy(config, base)
    code, err, source = run(embed, folder)
    check(code == 0, f"status {code}: {err}")
    check(command_entries(source) == [("open_workspace", "false", ""),
                                      ("native_leave_complete", "false", "https://host.test/*")],
          command_entries(source))

    # A capability limited to this platform grants; one for other platforms
    # does not; a deny permission lands among the denied commands.
    (folder / "capabilities" / "extra.json").write_text(json.dumps({
        "identifier": "extra", "platforms": ["linux"], "windows": ["main"], "local": True,
        "permissions": ["lumvane-print:allow-print-current", "deny-open-external"]}))
    edit(folder, "capabilities/launcher.json", lambda c: c.update(platforms=["macos"]))
    edit(folder, "app.json", lambda d: d["app"]["security"]["capabilities"].append("extra"))
    code, err, source = run(embed, folder)
    check(code == 0, f"status {code}: {err}")
    check(command_entries(source) == [("native_leave_complete", "false", "https://host.test/*"),
                                      ("plugin:lumvane-print|print_current", "false", ""),
                                      ("open_external", "true", "")],
          command_entries(source))


def test_what_it_cannot_take_stops_it(embed, config, base):
    def window(change):
        return "app.json", lambda d: change(d["app"]["windows"][0])

    def security(change):
        return "app.json", lambda d: change(d["app"]["security"])

    cases = [
        # (what, file, change, words the message holds)
        ("unknown key", *window(lambda w: w.update(maximizable=False)),
         ["config/app.json", "app.windows[0].maximizable", "unknown key"]),
        ("wrong type", *window(lambda w: w.update(width="wide")),
         ["app.windows[0].width", "expected a number, got a text"]),
        ("missing field", "app.json", lambda d: d.pop("identifier"), ["identifier: missing"]),
        ("missing label", *window(lambda w: w.pop("label")), ["app.windows[0].label: missing"]),
        ("no window", "app.json", lambda d: d["app"].update(windows=[]), ["app.windows", "empty"]),
        ("two windows, one label", "app.json",
         lambda d: d["app"]["windows"].append(dict(d["app"]["windows"][0])),
         ["app.windows[1].label", "a second window"]),
        ("version", "app.json", lambda d: d.update(version="0.1.0"),
         ["version", "CMake project"]),
        ("tray icon", "app.json", lambda d: d["app"].update(tray_icon=True),
         ["app.tray_icon", "no tray icon"]),
        ("plugin settings", "app.json", lambda d: d.update(plugins={"opener": {}}),
         ["plugins", "no plugin takes settings"]),
        ("frozen prototypes", *security(lambda s: s.update(freeze_prototype=True)),
         ["app.security.freeze_prototype"]),
        ("development policy", *security(lambda s: s.update(dev_csp="default-src *")),
         ["app.security.dev_csp"]),
        ("asset protocol", *security(lambda s: s["asset_protocol"].update(enabled=True)),
         ["app.security.asset_protocol", "no asset protocol"]),
        ("directive with ;", *security(lambda s: s["csp"].append("a; b")),
         ["app.security.csp[8]"]),
        ("unnamed capability", *security(lambda s: s["capabilities"].append("nope")),
         ["app.security.capabilities[3]", "no capability \"nope\""]),
        ("capability named twice", *security(lambda s: s["capabilities"].append("launcher")),
         ["app.security.capabilities[3]", "named twice"]),
        ("capability: unknown key", "capabilities/launcher.json",
         lambda c: c.update(scope=["x"]), ["config/capabilities/launcher.json", "scope"]),
        ("capability: wrong type", "capabilities/launcher.json",
         lambda c: c.update(local="yes"), ["local", "expected true or false"]),
        ("capability: unknown platform", "capabilities/mobile-output.json",
         lambda c: c.update(platforms=["ios", "linx"]), ["no platform \"linx\""]),
        ("capability: no such permission", "capabilities/launcher.json",
         lambda c: c.update(permissions=["open-workspaces"]),
         ["permissions[0]", "has no permission \"open-workspaces\""]),
        ("capability: no such manifest", "capabilities/mobile-output.json",
         lambda c: c.update(permissions=["lumvane-printer:allow-print-current"]),
         ["no permission manifest \"lumvane-printer\""]),
        ("manifest: wrong type", "permissions/lumvane-print.json",
         lambda m: m["permissions"][0].update(allow="print_current"),
         ["config/permissions/lumvane-print.json", "permissions[0].allow", "expected a list"]),
        ("manifest: permission twice", "permissions/lumvane-print.json",
         lambda m: m["permissions"].append(m["permissions"][0]),
         ["permissions[2].identifier", "a second permission"]),
        ("manifest: key twice", "permissions/lumvane-navigation.json",
         lambda m: m.update(key="lumvane-print"), ["is also the key of"]),
    ]
    for number, (what, name, change, words) in enumerate(cases):
        folder = copy(config, pathlib.Path(base) / str(number))
        edit(folder, name, change)
        code, err, source = run(embed, folder)
        check(code != 0, f"{what}: status 0")
        for word in words:
            check(word in err, f"{what}: {word!r} not in {err!r}")
        check(source == "", f"{what}: a source was written")

    # Text that is not JSON, and a key written twice (the parser would keep
    # the last without a word).
    for number, (text, words) in enumerate([
            ("{", ["config/app.json", "not JSON"]),
            ('{"identifier": "a", "identifier": "b"}', ["\"identifier\" appears twice"])]):
        folder = copy(config, pathlib.Path(base) / f"text{number}")
        (folder / "app.json").write_text(text)
        code, err, source = run(embed, folder)
        check(code != 0 and source == "", f"{text!r}: status {code}")
        for word in words:
            check(word in err, f"{text!r}: {word!r} not in {err!r}")


def main():
    embed, config = sys.argv[1], sys.argv[2]
    failed = 0
    for test in (test_what_this_build_grants, test_what_it_cannot_take_stops_it):
        with tempfile.TemporaryDirectory() as base:
            try:
                test(embed, config, base)
                print(f"ok   {test.__name__}", flush=True)
            except AssertionError as error:
                failed += 1
                print(f"FAIL {test.__name__}: {error}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

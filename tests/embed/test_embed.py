"""The asset generator (tools/embed) on folders of its own: it takes every
file, subfolders included, in its table order, and stops with the file's
name on anything it cannot take.

    test_embed.py <embed executable>
"""

import os
import pathlib
import re
import subprocess
import sys
import tempfile


def run(embed, root, first=()):
    out = pathlib.Path(root).parent / "out.cpp"
    if out.exists():
        out.unlink()
    done = subprocess.run([embed, "assets", str(out), str(root), "HOST=example.test", "--", *first],
                          capture_output=True, timeout=60)
    return done.returncode, done.stderr.decode("utf-8", "replace"), (
        out.read_text() if out.exists() else "")


def keys(source):
    return re.findall(r'^    \{"([^"]*)", kAsset\d+\},$', source, re.M)


def make(base, files):
    root = pathlib.Path(base) / "front"
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(text)
    return root


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def test_every_file_in_table_order(embed, base):
    root = make(base, {"index.html": b"<p>@HOST@</p>", "launcher.js": b"1", "z.css": b"a{}",
                       "sub/b.js": b"2", "sub/deeper/c.txt": b"c", ".hidden": b"h",
                       "A.txt": b"upper"})
    (root / "empty-folder").mkdir()
    code, err, source = run(embed, root, ["launcher.js", "index.html"])
    check(code == 0, f"status {code}: {err}")
    check(keys(source) == ["/launcher.js", "/index.html", "/.hidden", "/A.txt", "/sub/b.js",
                           "/sub/deeper/c.txt", "/z.css"], keys(source))
    # One script hash for each script, in table order.
    hashes = re.findall(r"CspHash::Kind::Script, \"'sha256-", source)
    check(len(hashes) == 2, f"{len(hashes)} script hashes")


def test_what_it_cannot_take_stops_it(embed, base):
    def fifo(root):
        os.mkfifo(root / "sub" / "pipe")
        return "sub/pipe", "not a regular file"

    def folder_link(root):
        (root / "linked").symlink_to(root / "sub", target_is_directory=True)
        return "linked", "not a regular file"

    def dangling(root):
        (root / "gone.js").symlink_to(root / "nowhere.js")
        return "gone.js", "not a regular file"

    def not_utf8(root):
        with open(os.path.join(os.fsencode(root), b"caf\xe9.txt"), "wb") as file:
            file.write(b"x")
        return "caf", "not UTF-8"

    def missing_first(root):
        return None, "listed first but not in the folder"

    cases = [fifo, folder_link, dangling, not_utf8, missing_first]
    for number, case in enumerate(cases):
        where = pathlib.Path(base) / str(number)
        root = make(where, {"index.html": b"x", "sub/a.js": b"1"})
        named, reason = case(root)
        first = ["index.html", "absent.js"] if named is None else ["index.html"]
        code, err, source = run(embed, root, first)
        check(code != 0, f"{case.__name__}: status 0")
        check(reason in err, f"{case.__name__}: {err!r}")
        check(named is None or named in err, f"{case.__name__}: {err!r}")
        check(source == "", f"{case.__name__}: a table was written")


def main():
    embed = sys.argv[1]
    failed = 0
    for test in (test_every_file_in_table_order, test_what_it_cannot_take_stops_it):
        with tempfile.TemporaryDirectory() as base:
            try:
                test(embed, base)
                print(f"ok   {test.__name__}", flush=True)
            except AssertionError as error:
                failed += 1
                print(f"FAIL {test.__name__}: {error}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

"""The file hand-off script (the embedded mobile-files.js) in the real engine,
on a page of the workspace's own origin with a recording bridge object."""

import hashlib
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from files import UNCHANGED_JS, Files, commands, files_page  # noqa: E402
from harness import server  # noqa: E402


def _pattern(size: int) -> bytes:
    return bytes((i * 7919 + (i >> 8)) & 255 for i in range(size))


PATTERN_JS = "(n) => Uint8Array.from({length: n}, (_, i) => (i * 7919 + (i >> 8)) & 255)"


def test_blob_goes_out_in_chunks(e2e):
    files = Files(e2e)
    report = files.run(f"""
      const bytes = ({PATTERN_JS})(150000);
      const reader = new Response(new Blob([bytes])).body.getReader();
      const first = await reader.read();
      const onePiece = first.value.length === 150000;
      // The workspace's exporters click an anchor that is not in the document.
      const a = pages.blobLink([bytes], "Fabric list.bin");
      const seen = [];
      new MutationObserver(() => {{
        const s = pages.sheet();
        if (s && s.status !== seen[seen.length - 1]) seen.push(s.status);
      }}).observe(document.body, {{subtree: true, childList: true, characterData: true}});
      a.click();
      await pages.called("export_cancel");
      await pages.settled();
      return {{onePiece, sheet: pages.sheet(), statuses: seen, digest: await pages.chunkDigest()}};
    """)
    result = report["result"]
    assert result["onePiece"], "the engine reads this blob in more than one piece"
    assert report["calls"] == [
        {"command": "export_begin", "args": {"name": "Fabric list.bin"}},
        {"command": "export_chunk", "args": {"id": "transfer-1", "offset": 0, "bytes": 65536}},
        {"command": "export_chunk", "args": {"id": "transfer-1", "offset": 65536, "bytes": 65536}},
        {"command": "export_chunk", "args": {"id": "transfer-1", "offset": 131072, "bytes": 18928}},
        {"command": "export_finish", "args": {"id": "transfer-1", "size": 150000}},
        {"command": "export_cancel", "args": {"id": "transfer-1"}},
    ], report["calls"]
    assert result["digest"] == hashlib.sha256(_pattern(150000)).hexdigest(), "the bytes changed"
    sheet = result["sheet"]
    assert sheet["label"] == sheet["heading"] == "Save file"
    assert sheet["status"] == "File saved." and sheet["error"] is None
    assert sheet["buttons"] == [{"text": "Save a copy", "disabled": False},
                                {"text": "Close", "disabled": False}]
    assert sheet["frame"] is None, "a download has no preview"
    assert result["statuses"][-3:] == ["Preparing file · 0.1 MB", "Choose where to save your file.",
                                       "File saved."], result["statuses"]


def test_empty_file_sends_no_chunk(e2e):
    files = Files(e2e)
    report = files.run("""
      // The user cancels the save dialog this time.
      pages.answers.export_finish = () => false;
      pages.blobLink([], "empty.txt").click();
      await pages.called("export_cancel");
      await pages.settled();
      return {sheet: pages.sheet()};
    """)
    assert report["calls"] == [
        {"command": "export_begin", "args": {"name": "empty.txt"}},
        {"command": "export_finish", "args": {"id": "transfer-1", "size": 0}},
        {"command": "export_cancel", "args": {"id": "transfer-1"}},
    ], report["calls"]
    sheet = report["result"]["sheet"]
    assert sheet["status"] == "Save cancelled. Your workspace is unchanged." and sheet["error"] is None


def test_inert_in_a_frame_and_on_another_origin(e2e):
    # The workspace's host on another port is another origin; the frame in
    # it is the workspace's own origin, but not the top window.
    pki = e2e.work / "pki"
    other = server.WorkspaceServer(
        {"app": (pki / f"{e2e.host}.crt", pki / f"{e2e.host}.key")}, "app",
        address=("127.0.0.1", 8443)).start()
    try:
        files = Files(e2e, workspace=other)
        case = f"""
          const unchanged = {UNCHANGED_JS};
          const clicks = [
            pages.click(pages.link({{href: "https://{e2e.host}/api/uploads/u1", download: ""}})),
            pages.click(pages.link({{href: URL.createObjectURL(new Blob(["x"])), download: "x.txt"}})),
            pages.click(pages.link({{href: "https://example.org/", target: "_blank"}})),
          ];
          return {{origin: location.origin, top: window.top === window.self, unchanged, clicks,
                   sheet: pages.sheet()}};
        """
        e2e.server.route("/frame", files_page(case))
        files.open("/other", files_page(case, f'<iframe src="https://{e2e.host}/frame"></iframe>'),
                   origin=f"https://{e2e.host}:8443")
        for workspace, origin, top in ((other, f"https://{e2e.host}:8443", True),
                                       (e2e.server, f"https://{e2e.host}", False)):
            report = files.result(workspace)
            result = report["result"]
            assert (result["origin"], result["top"]) == (origin, top), result
            assert all(result["unchanged"].values()), result["unchanged"]
            assert result["clicks"] == ["page"] * 3, result["clicks"]
            assert result["sheet"] is None
            assert report["calls"] == []
            assert workspace.get_requests("/mobile-files.js"), "the script was loaded"
    finally:
        other.stop()


def test_routing_of_clicks(e2e):
    host = e2e.host
    # href, attributes, click options, and what becomes of the click: the
    # sheet's heading when the script takes it, "page" when it is left to
    # the page.
    rows = [
        ("/api/documents/d1/s1?format=xlsx", {}, {}, "Save file"),
        ("/api/documents/d1/s1?format=zip", {}, {}, "Save file"),
        ("/api/documents/d1/s1?format=pdf", {}, {}, "page"),
        ("/api/documents/d1/s1", {}, {}, "page"),
        ("/api/documents/d1/s1?format=XLSX", {}, {}, "page"),
        ("/api/documents/d1/s1?format=xlsx", {"target": "_blank"}, {}, "Save file"),
        ("/api/documents/d1?format=xlsx", {}, {}, "page"),
        ("/api/documents/d1/s1/x?format=xlsx", {}, {}, "page"),
        ("/api/uploads/u1", {}, {}, "page"),
        ("/api/uploads/u1", {"target": "_blank"}, {}, "Original file"),
        ("/api/uploads/u1", {"download": ""}, {}, "Save file"),
        ("/api/uploads/u1?download=1", {}, {}, "Save file"),
        ("/api/imports/i1/files/f1", {"target": "_blank"}, {}, "Original file"),
        ("/api/packs/p1/files/f1", {"target": "_blank"}, {}, "Original file"),
        ("/api/garments/g1/export", {}, {}, "Save file"),
        ("/api/uploads/u1/more", {"target": "_blank"}, {}, "page"),
        ("/api/uploads/", {"target": "_blank"}, {}, "page"),
        ("/api/other/x", {"target": "_blank"}, {}, "page"),
        ("/API/uploads/u1", {"target": "_blank"}, {}, "page"),
        (f"https://user:secret@{host}/api/uploads/u1", {"target": "_blank"}, {}, "page"),
        (f"https://{host}:8443/api/uploads/u1", {"download": ""}, {}, "page"),
        # Clicks that are not the user's plain main-button click.
        ("/api/uploads/u1", {"download": ""}, {"ctrlKey": True}, "page"),
        ("/api/uploads/u1", {"download": ""}, {"shiftKey": True}, "page"),
        ("/api/uploads/u1", {"download": ""}, {"altKey": True}, "page"),
        ("/api/uploads/u1", {"download": ""}, {"metaKey": True}, "page"),
        ("/api/uploads/u1", {"download": ""}, {"button": 1}, "page"),
        ("/api/uploads/u1", {"download": ""}, {"button": 2}, "page"),
        ("/api/uploads/u1", {"download": ""}, {"prevented": True}, "page"),
    ]
    files = Files(e2e)
    report = files.run(f"""
      const rows = {json.dumps(rows)};
      const out = [];
      const prevent = (event) => event.preventDefault();
      for (const [href, attributes, options, expected] of rows) {{
        const a = pages.link({{href, ...attributes}});
        const {{prevented, ...init}} = options;
        if (prevented) window.addEventListener("click", prevent, true);
        const outcome = pages.click(a, init);
        window.removeEventListener("click", prevent, true);
        const sheet = pages.sheet();
        out.push(sheet ? sheet.heading : outcome);
        await pages.dismiss();
        a.remove();
      }}
      // A click started by script, on an anchor in the document and on one
      // that is not.
      const scripted = [];
      const left = pages.link({{href: "/api/uploads/u1"}});
      scripted.push(pages.scriptClick(left), pages.sheet());
      const detached = pages.link({{href: "/api/garments/g1/export"}}, false);
      scripted.push(pages.scriptClick(detached), pages.sheet() && pages.sheet().heading);
      await pages.dismiss();
      return {{out, scripted, unchanged: {UNCHANGED_JS}}};
    """)
    result = report["result"]
    got = [(href, attributes, options, outcome)
           for (href, attributes, options, _), outcome in zip(rows, result["out"])]
    assert got == rows, "\n".join(f"{row} -> {outcome}" for row, outcome in zip(rows, result["out"])
                                  if row[3] != outcome)
    assert result["scripted"] == ["page", None, "taken", "Save file"], result["scripted"]
    assert not any(result["unchanged"].values()), "the top page of the origin keeps its own functions"
    assert "open_external" not in commands(report)


def _save_names(links: list) -> str:
    """A case that saves each link ({href, download}) in turn and gives the
    name that export_begin received for each."""
    return f"""
      const names = [];
      for (const attributes of {json.dumps(links)}) {{
        const href = attributes.href || URL.createObjectURL(new Blob(["abc"]));
        pages.link({{...attributes, href}}, false).click();
        await pages.settled();
        const error = pages.sheet().error;
        const begun = pages.calls.filter(c => c.command === "export_begin").pop();
        names.push(error ? "failed: " + error : begun.args.name);
        await pages.dismiss();
      }}
      return names;
    """


def test_file_names(e2e):
    long_name = "x" * 250
    faces = "\U0001F600" * 150  # 300 UTF-16 code units
    rows = [
        ("report.csv", "report.csv"),
        (". . .", "Lumvane file"),
        ("   ", "Lumvane file"),
        ("..", "Lumvane file"),
        ("Fabric list. . ", "Fabric list"),
        ('a/b\\c:d*e?f"g<h>i|j', "a_b_c_d_e_f_g_h_i_j"),
        ("tab\there\x7fend\x01", "tab_here_end_"),
        (long_name, "x" * 200),
        (faces, "\U0001F600" * 100),
        # The cut would fall between the two halves of a character: a lone
        # half cannot travel to the native side as JSON text.
        ("a" + faces, "a" + "\U0001F600" * 99),
        ("x" * 199 + ". ", "x" * 199),
    ]
    report = Files(e2e).run(_save_names([{"download": name} for name, _ in rows]))
    got = report["result"]
    assert len(got) == len(rows)
    for (given, expected), name in zip(rows, got):
        assert name == expected, f"{given!r}: {name!r}, expected {expected!r}"


def test_names_from_the_response(e2e):
    # content-disposition, and the name export_begin must receive; the link
    # suggests the last segment of its path.
    rows = [
        ("attachment; filename=\"plain.txt\"; filename*=UTF-8''%E2%82%AC%20rates.txt",
         "\u20ac rates.txt"),
        ("attachment; filename*=UTF-8''%E2%82%AC.txt; filename=\"plain.txt\"", "\u20ac.txt"),
        ("attachment; filename*=UTF-8''%E2%82; filename=\"plain.txt\"", "plain.txt"),
        ("attachment; filename*=UTF-8''%ZZ.txt; filename=bare.txt", "bare.txt"),
        ("attachment; filename*=UTF-8''%E2%82", "cd5"),
        ("ATTACHMENT; FILENAME=\"Upper.txt\"", "Upper.txt"),
        ("attachment; filename*=utf-8''lower%20case.txt", "lower case.txt"),
        ("attachment; filename=bare.txt; size=3", "bare.txt"),
        ("attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd", ".._.._etc_passwd"),
        ("attachment; filename=\"...\"", "Lumvane file"),
        (None, "cd11"),
    ]
    files = Files(e2e)
    links = []
    for number, (header, _) in enumerate(rows, start=1):
        headers = {"Content-Type": "application/octet-stream"}
        if header is not None:
            headers["Content-Disposition"] = header
        e2e.server.route(f"/api/uploads/cd{number}", server.Response(200, b"abc", headers))
        links.append({"href": f"/api/uploads/cd{number}", "download": ""})
    got = files.run(_save_names(links))["result"]
    assert len(got) == len(rows)
    for (header, expected), name in zip(rows, got):
        assert name == expected, f"{header!r}: {name!r}, expected {expected!r}"


SIGN_IN = "The file service returned a page. Check your sign-in and try again."
UNAVAILABLE = ("This file is unavailable or you no longer have access. "
               "Return to the workspace and try again.")


def test_failed_responses_send_nothing(e2e):
    # Where the file's address ends up, and the sentence the sheet shows
    # (None: the file is sent).
    rows = [
        (server.redirect("/login"), SIGN_IN),
        (server.redirect("/login?next=%2Fapi%2Fuploads%2Fs2"), SIGN_IN),
        (server.redirect("/auth/sign-in/start"), SIGN_IN),
        (server.redirect("/login-help"), None),
        (server.redirect("/signing"), None),
        (server.text(404, "gone"), UNAVAILABLE),
        (server.text(500, "broken"), UNAVAILABLE),
    ]
    files = Files(e2e)
    for path in ("/login", "/auth/sign-in/start", "/login-help", "/signing"):
        e2e.server.route(path, server.page("<p>A page, not a file.</p>"))
    for number, (response, _) in enumerate(rows, start=1):
        e2e.server.route(f"/api/uploads/s{number}", response)
    report = files.run(f"""
      const out = [];
      for (let n = 1; n <= {len(rows)}; n++) {{
        const begun = pages.count("export_begin");
        pages.link({{href: "/api/uploads/s" + n, download: ""}}, false).click();
        await pages.settled();
        const sheet = pages.sheet();
        out.push({{error: sheet.error, focused: sheet.errorFocused,
                   sent: pages.count("export_begin") > begun,
                   saveEnabled: !sheet.buttons[0].disabled}});
        if (!sheet.error) await pages.called("export_cancel", pages.count("export_begin"));
        await pages.dismiss();
      }}
      return out;
    """)
    got = report["result"]
    assert len(got) == len(rows)
    for number, ((_, sentence), row) in enumerate(zip(rows, got), start=1):
        where = f"/api/uploads/s{number}"
        assert row["error"] == sentence, f"{where}: {row}"
        assert row["sent"] == (sentence is None), f"{where}: export_begin sent: {row['sent']}"
        assert row["saveEnabled"], where
        if sentence:
            assert row["focused"], f"{where}: the sentence has the focus"


def test_window_functions(e2e):
    files = Files(e2e)
    report = files.run("""
      const out = {};
      out.file = window.open("/api/uploads/u1");
      out.fileSheet = pages.sheet();
      await pages.dismiss();
      out.fileBlank = window.open("/api/uploads/u1", "_blank");
      out.fileBlankSheet = pages.sheet() && pages.sheet().heading;
      await pages.dismiss();
      out.fileEmpty = window.open("/api/uploads/u1", "");
      out.fileEmptySheet = pages.sheet() && pages.sheet().heading;
      await pages.dismiss();
      const named = window.open("/api/uploads/u1", "viewer");
      out.named = named !== null && named !== undefined;
      out.namedSheet = pages.sheet();
      if (named) named.close();
      // A null target is the window name "null", not a new window.
      const nulled = window.open("/api/uploads/u1", null);
      out.nulled = nulled !== null && nulled !== undefined;
      out.nulledName = nulled ? nulled.name : undefined;
      out.nulledSheet = pages.sheet();
      if (nulled) nulled.close();
      out.outside = window.open("https://example.org/guide");
      const own = window.open("/projects/1");
      out.own = own !== null && own !== undefined;
      if (own) own.close();
      out.externalBeforePrint = pages.count("open_external");
      // Printing goes to the print command; its failure is shown.
      out.print = await window.print();
      const refuse = () => { throw "The page cannot be printed."; };
      pages.answers["plugin:lumvane-print|print_current"] = refuse;
      await window.print().catch(() => null);
      await pages.until(() => pages.alerts.length > 0, "the alert");
      return out;
    """)
    result = report["result"]
    assert result["file"] is None, "window.open of a file address gives null"
    sheet = result["fileSheet"]
    assert sheet["heading"] == sheet["label"] == "Original file"
    assert sheet["status"] == "Save a copy to open this file in another app."
    assert sheet["frame"] == {"src": f"https://{e2e.host}/api/uploads/u1",
                              "title": "Original file preview", "sandbox": "allow-same-origin"}
    assert result["fileBlank"] is None and result["fileBlankSheet"] == "Original file"
    assert result["fileEmpty"] is None and result["fileEmptySheet"] == "Original file"
    assert result["named"] and result["namedSheet"] is None, "a named window opens as usual"
    assert result["nulled"] and result["nulledSheet"] is None, "a null target names a window"
    assert result["nulledName"] == "null", result["nulledName"]
    assert result["outside"] is None and result["externalBeforePrint"] == 1
    assert result["own"], "a workspace page outside /f/ opens as usual"
    assert [c for c in report["calls"] if c["command"] == "open_external"] == [
        {"command": "open_external", "args": {"url": "https://example.org/guide"}}]
    assert [c["args"] for c in report["calls"] if c["command"].startswith("plugin:")] == [None, None]
    assert report["alerts"] == ["The print sheet could not be opened. The page cannot be printed."]
    assert [c for c in commands(report) if c.startswith("export_")] == [], "nothing was saved"


def test_outside_links(e2e):
    host = e2e.host
    # href, target, and the address handed to open_external (None: the link
    # is left to the page).
    rows = [
        ("https://example.org/docs?a=1#b", "_blank", "https://example.org/docs?a=1#b"),
        ("HTTPS://Example.ORG", "_blank", "https://example.org/"),
        ("mailto:team@example.org", "_blank", "mailto:team@example.org"),
        (f"https://{host}/f/abc123", "_blank", f"https://{host}/f/abc123"),
        ("/f/abc123/details", "_blank", f"https://{host}/f/abc123/details"),
        (f"http://{host}/f/abc123", "_blank", f"http://{host}/f/abc123"),
        (f"https://{host}:8443/projects/1", "_blank", f"https://{host}:8443/projects/1"),
        (f"https://{host}/f/", "_blank", None),
        (f"https://{host}/projects/1", "_blank", None),
        (f"https://{host}/ff/abc", "_blank", None),
        ("https://example.org/docs", "", None),
        ("https://example.org/docs", "other", None),
        ("ftp://example.org/file", "_blank", None),
        ("https://user:secret@example.org/", "_blank", None),
        ("https://user@example.org/", "_blank", None),
    ]
    files = Files(e2e)
    report = files.run(f"""
      const out = [];
      for (const [href, target] of {json.dumps(rows)}) {{
        const before = pages.count("open_external");
        const a = pages.link(target ? {{href, target}} : {{href}});
        const outcome = pages.click(a);
        a.remove();
        const after = pages.calls.filter(c => c.command === "open_external");
        out.push({{outcome, url: after.length > before ? after[after.length - 1].args.url : null}});
      }}
      // A failure of the hand-off is shown.
      pages.answers.open_external = () => {{ throw "This link cannot be opened in the browser."; }};
      pages.click(pages.link({{href: "https://example.org/broken", target: "_blank"}}));
      await pages.until(() => pages.alerts.length > 0, "the alert");
      return out;
    """)
    got = report["result"]
    assert len(got) == len(rows)
    for (href, target, url), row in zip(rows, got):
        assert row == {"outcome": "taken" if url else "page", "url": url}, f"{href} {target}: {row}"
    assert report["alerts"] == [
        "The link could not be opened. This link cannot be opened in the browser."], report["alerts"]


def test_sheet_states(e2e):
    files = Files(e2e)
    report = files.run(f"""
      // Answers that wait until the case lets them go.
      const held = (command) => {{
        let release;
        const gate = new Promise(resolve => {{ release = resolve; }});
        pages.answers[command] = () => gate;
        return (value) => release(value);
      }};
      const bytes = ({PATTERN_JS})(150000);
      const origin = document.createElement("button");
      origin.textContent = "Export";
      document.body.append(origin);
      const out = {{}};

      // Cancelled while the first chunk is on its way.
      let releaseChunk = held("export_chunk");
      origin.focus();
      pages.blobLink([bytes], "a.bin").click();
      await pages.called("export_chunk");
      out.preparing = pages.sheet();
      // A second file while the sheet is open only brings the sheet forward.
      pages.blobLink([bytes], "b.bin").click();
      out.secondBegins = pages.count("export_begin");
      await pages.dismiss();
      out.focusBack = document.activeElement === origin;
      releaseChunk(null);
      await pages.called("export_cancel");
      out.cancelled = pages.calls.map(c => c.command);

      // The save dialog is up: the sheet cannot be dismissed.
      pages.answers.export_chunk = () => null;
      const releaseFinish = held("export_finish");
      origin.focus();
      pages.blobLink([bytes], "c.bin").click();
      await pages.called("export_finish");
      const choosing = () => pages.sheet().status === "Choose where to save your file.";
      await pages.until(choosing, "the choosing state");
      out.choosing = pages.sheet();
      const dialog = document.querySelector("dialog.lumvane-sheet");
      dialog.dispatchEvent(new Event("cancel", {{cancelable: true}}));  // the Escape key
      dialog.querySelectorAll("button")[1].click();
      out.stillOpen = pages.sheet() !== null;
      releaseFinish(true);
      await pages.settled();
      out.done = pages.sheet();
      const escape = new Event("cancel", {{cancelable: true}});
      dialog.dispatchEvent(escape);
      out.escapePrevented = escape.defaultPrevented;
      await pages.until(() => pages.sheet() === null, "the sheet closed by Escape");
      out.focusBackAgain = document.activeElement === origin;
      return out;
    """)
    result = report["result"]
    assert result["preparing"]["buttons"] == [{"text": "Save a copy", "disabled": True},
                                              {"text": "Cancel", "disabled": False}]
    assert result["secondBegins"] == 1, "a second file started a second transfer"
    assert result["focusBack"], "closing the sheet gives the focus back"
    assert result["cancelled"] == ["export_begin", "export_chunk", "export_cancel"], result["cancelled"]
    choosing = result["choosing"]
    assert choosing["buttons"] == [{"text": "Save a copy", "disabled": True},
                                   {"text": "Cancel", "disabled": True}], choosing
    assert result["stillOpen"], "the sheet closed while the save dialog was up"
    done = result["done"]
    assert done["status"] == "File saved." and done["error"] is None
    assert done["buttons"] == [{"text": "Save a copy", "disabled": False},
                               {"text": "Close", "disabled": False}]
    assert result["escapePrevented"] and result["focusBackAgain"]
    assert commands(report)[3:] == ["export_begin", "export_chunk", "export_chunk", "export_chunk",
                                    "export_finish", "export_cancel"], commands(report)

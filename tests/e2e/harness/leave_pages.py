"""Workspace pages for the leave handshake: they report every leave event,
every alert and confirmation box (before it shows and after it is answered)
and the nonce of every completion, so a test reads what the page saw from the
server's report log."""

import time

from . import launcher, server

# Reports go out synchronously, so each one is at the server before the page
# goes on: before a box shows, and before a completion can end the process.
# `seq` keeps the page's own order all the same.
PAGE_JS = """
let reportSeq = 0;
function note(o) {
  o.seq = reportSeq++;
  const request = new XMLHttpRequest();
  request.open("POST", "/report", false);
  request.setRequestHeader("Content-Type", "application/json");
  request.send(JSON.stringify(o));
}
const completes = [];
// The bridge writes its arguments with JSON.stringify, which asks for toJSON
// on the way: the only place a page can see the nonce it sends.
Object.defineProperty(Object.prototype, "toJSON", {
  configurable: true, enumerable: false, writable: true,
  value: function () {
    if (Object.prototype.hasOwnProperty.call(this, "nonce")) note({event: "nonce", value: this.nonce});
    return this;
  },
});
let alertsClosed = 0;
let alertWaiters = [];
// Resolves once `count` alerts of this page have been dismissed.
function afterAlerts(count) {
  return new Promise((resolve) => {
    alertWaiters.push({count, resolve});
    wakeAlertWaiters();
  });
}
function wakeAlertWaiters() {
  alertWaiters = alertWaiters.filter((w) => (alertsClosed >= w.count ? (w.resolve(), false) : true));
}
const nativeAlert = window.alert.bind(window);
window.alert = (text) => {
  note({event: "alert", text: String(text)});
  nativeAlert(text);
  alertsClosed += 1;
  note({event: "alert-closed"});
  wakeAlertWaiters();
};
const nativeConfirm = window.confirm.bind(window);
window.confirm = (text) => {
  note({event: "confirm", text: String(text)});
  const answer = nativeConfirm(text);
  note({event: "confirm-answer", answer});
  return answer;
};
"""


def page(listener: str = "", beforeunload: bool = False) -> server.Response:
    """A workspace page with the reporting above. `listener` is the body of a
    `lumvane:native-leave` listener (none when empty) that cancels the event
    and reports it before the body runs: `event` is the event, `index` its
    number on this page, and `completes` every `complete` so far.
    `beforeunload` adds a handler that keeps unsaved work by cancelling."""
    script = PAGE_JS
    if listener:
        script += """
window.addEventListener("lumvane:native-leave", async (event) => {
  // Cancelled at once: the page takes the request over.
  event.preventDefault();
  const index = completes.length;
  completes.push(event.detail.complete);
  note({event: "leave", index, cancelable: event.cancelable,
        complete: typeof event.detail.complete});
  %s
});
""" % listener
    if beforeunload:
        script += """
window.addEventListener("beforeunload", (event) => {
  note({event: "beforeunload"});
  event.preventDefault();
});
"""
    script += 'note({event: "ready"});\n'
    return launcher.workspace_page(body="<p>workspace</p>", head=f"<script>{script}</script>")


def reports(e2e, event: str):
    with e2e.server._changed:
        found = [r for r in e2e.server.reports if r.get("event") == event]
    return sorted(found, key=lambda r: r.get("seq", 0))


def wait_reports(e2e, event: str, count: int = 1, timeout: float = 20):
    """The first `count` reports of `event`, in the page's order."""
    def enough():
        found = [r for r in e2e.server.reports if r.get("event") == event]
        return found if len(found) >= count else None
    e2e.server.wait_for(enough, timeout, f"{count} report(s) {event!r}")
    return reports(e2e, event)[:count]


def answer_box(e2e, key: str, closed_event: str, count: int, tries: int = 10):
    """Answers the page's open alert or confirmation box with `key` (Return
    accepts, Escape declines), as a user would. The page reports the box a
    moment before it is drawn, so the key is sent again until the page
    reports the answer (`count` reports of `closed_event` in all)."""
    for _ in range(tries):
        e2e.display.key(key)
        try:
            return wait_reports(e2e, closed_event, count, timeout=1.5)
        except AssertionError:
            continue
    raise AssertionError(f"the box never took {key}")


def still_open(e2e, app, window: int, seconds: float = 1.0):
    """The application keeps running with its window for `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        assert app.alive(), f"the application ended with status {app.process.poll()}"
        time.sleep(0.1)
    assert window in e2e.display.windows("^Lumvane$"), "the main window is gone"

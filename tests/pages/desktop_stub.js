// Stands in for the shell's bridge object in a plain web view: records every
// call the file hand-off script makes and answers it as the native side
// would. Also the few helpers the test pages share. Loaded before the script
// under test.
(() => {
  "use strict";

  const calls = [];
  const chunks = [];
  const alerts = [];

  // What the native side answers, per command; a function that throws
  // rejects the call with what it threw.
  const answers = {
    export_begin: () => "transfer-1",
    export_chunk: () => null,
    export_finish: () => true,
    export_cancel: () => null,
    open_external: () => null,
    "plugin:lumvane-print|print_current": () => null,
  };

  // The native side reads the arguments as JSON in UTF-8: half of a
  // character (a lone surrogate, which JSON.stringify writes as an escape)
  // makes them unreadable.
  const LONE_HALF = /\\u[dD][89a-fA-F][0-9a-fA-F]{2}/;

  // Arguments travel as JSON, as through the real bridge; byte arrays are
  // kept aside and recorded by their length.
  function record(command, args) {
    const copy = args === undefined ? null : JSON.parse(JSON.stringify(args));
    if (command === "export_chunk" && copy && Array.isArray(copy.bytes)) {
      chunks.push(Uint8Array.from(copy.bytes));
      copy.bytes = copy.bytes.length;
    }
    calls.push({ command, args: copy });
    return copy;
  }

  Object.defineProperty(window, "__DESKTOP__", {
    value: {
      core: {
        invoke(command, args) {
          const copy = record(command, args);
          const answer = LONE_HALF.test(JSON.stringify(args) || "")
            ? () => { throw "the command's arguments are not valid JSON"; }
            : answers[command];
          return new Promise((resolve, reject) => {
            setTimeout(() => {
              try {
                if (!answer) throw "Command " + command + " not allowed by ACL";
                resolve(answer(copy));
              } catch (failure) {
                reject(failure);
              }
            }, 0);
          });
        },
      },
    },
  });

  window.alert = (message) => {
    alerts.push(String(message));
  };

  const count = (command) => calls.filter((c) => c.command === command).length;

  // Resolves once `done()` holds; fails after a while so that a page that
  // never gets there still reports what it saw.
  function until(done, what, tries = 1000) {
    return new Promise((resolve, reject) => {
      const look = (left) => {
        if (done()) resolve();
        else if (left === 0) reject(new Error("never saw " + what));
        else setTimeout(() => look(left - 1), 20);
      };
      look(tries);
    });
  }

  // Clicks that reach the page's own handling: the script under test stops
  // the ones it takes before they get here.
  let reached = null;
  window.addEventListener("click", (event) => {
    const target = event.target;
    if (!target || typeof target.closest !== "function" || !target.closest("a[href]")) return;
    reached = { defaultPrevented: event.defaultPrevented };
    event.preventDefault(); // no test page wants to navigate
  });

  const sheetElement = () => document.querySelector("dialog.lumvane-sheet");

  function sheet() {
    const dialog = sheetElement();
    if (!dialog) return null;
    const status = dialog.querySelector('[role="status"]');
    const error = dialog.querySelector('[role="alert"]');
    const frame = dialog.querySelector("iframe");
    return {
      label: dialog.getAttribute("aria-label"),
      heading: dialog.querySelector("h2").textContent,
      open: dialog.open,
      status: status.textContent,
      error: error.hidden ? null : error.textContent,
      errorFocused: document.activeElement === error,
      buttons: Array.from(dialog.querySelectorAll("button"), (b) => ({
        text: b.textContent,
        disabled: b.disabled,
      })),
      frame: frame
        ? {
            src: frame.getAttribute("src"),
            title: frame.title,
            sandbox: frame.getAttribute("sandbox"),
          }
        : null,
    };
  }

  const pages = {
    calls,
    alerts,
    answers,
    count,
    until,
    sheet,

    // Waits until `command` has been called `n` times in all.
    called(command, n = 1) {
      return until(() => count(command) >= n, n + " call(s) of " + command);
    },

    // The bytes of every chunk sent so far, in order, as a SHA-256 hex text.
    async chunkDigest() {
      const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
      let at = 0;
      for (const c of chunks) {
        all.set(c, at);
        at += c.length;
      }
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", all));
      return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
    },

    // An anchor with the given attributes; in the document unless asked.
    link(attributes, inDocument = true) {
      const a = document.createElement("a");
      for (const [name, value] of Object.entries(attributes)) a.setAttribute(name, value);
      a.textContent = attributes.href || "link";
      if (inDocument) document.body.append(a);
      return a;
    },

    // A download link, not in the document, to an object URL of `parts`.
    blobLink(parts, download) {
      return pages.link({ href: URL.createObjectURL(new Blob(parts)), download }, false);
    },

    // Dispatches a click on `element` and tells what became of it: "page"
    // when it reached the page's own handling, "taken" when it did not.
    click(element, init = {}) {
      reached = null;
      element.dispatchEvent(
        new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init }),
      );
      return reached ? "page" : "taken";
    },

    // The same for a click started by script (the anchor's own click()).
    scriptClick(anchor) {
      reached = null;
      anchor.click();
      return reached ? "page" : "taken";
    },

    // Closes the open sheet with its "Close" button and waits until it is gone.
    async dismiss() {
      const dialog = sheetElement();
      if (!dialog) return;
      const close = dialog.querySelectorAll("button")[1];
      await until(() => !close.disabled, "an enabled Close button");
      close.click();
      await until(() => !sheetElement(), "the sheet closed");
    },

    // Resolves once the sheet has shown one of its end states.
    settled() {
      return until(() => {
        const s = sheet();
        return s && (s.error !== null || /^(File saved\.|Save cancelled)/.test(s.status)) &&
          !s.buttons[0].disabled;
      }, "the end of the save");
    },

    report(value) {
      return fetch("/report", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(value),
      });
    },

    // Runs a test page's case and reports its result, with every call.
    run(body) {
      window.addEventListener("load", async () => {
        let value;
        try {
          value = { event: "done", result: await body(), calls, alerts };
        } catch (failure) {
          const error = String(failure) + "\n" + ((failure && failure.stack) || "");
          value = { event: "done", error, calls, alerts };
        }
        await pages.report(value);
      });
    },
  };
  window.pages = pages;
})();

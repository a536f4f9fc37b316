// Native mobile adaptation only. The main workspace never navigates to a file.
(() => {
  "use strict";

  const ORIGIN = "https://@LUMVANE_APP_HOST@";
  const CHUNK = 64 * 1024;
  const DEFAULT_NAME = "Lumvane file";
  const FILE_PATH =
    /^\/api\/(?:uploads\/[^/]+|imports\/[^/]+\/files\/[^/]+|packs\/[^/]+\/files\/[^/]+|garments\/[^/]+\/export|documents\/[^/]+\/[^/]+)$/;

  if (window.location.origin !== ORIGIN || window.top !== window.self) return;

  // The bridge object is looked up at every call: it belongs to the shell,
  // not to this script.
  const invoke = async (command, args) => window.__DESKTOP__.core.invoke(command, args);

  const blobs = new Map();
  const createObjectURL = URL.createObjectURL.bind(URL);
  const revokeObjectURL = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = function (object) {
    const address = createObjectURL(object);
    blobs.set(address, object);
    return address;
  };
  URL.revokeObjectURL = function (address) {
    blobs.delete(String(address));
    return revokeObjectURL(address);
  };

  const abortError = () => new DOMException("Cancelled", "AbortError");

  function parse(href) {
    try {
      return new URL(href, window.location.href);
    } catch {
      return null;
    }
  }

  function fileUrl(href) {
    const address = parse(href);
    if (!address) return null;
    if (address.origin !== ORIGIN || address.username || address.password) return null;
    if (address.protocol === "blob:") return address;
    if (address.pathname.startsWith("/api/documents/")) {
      const format = address.searchParams.get("format");
      if (format !== "xlsx" && format !== "zip") return null;
    }
    return FILE_PATH.test(address.pathname) ? address : null;
  }

  function filename(value) {
    let name = value === undefined || value === null || value === "" ? DEFAULT_NAME : String(value);
    name = name.replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/g, "_");
    name = name.replace(/[. ]+$/, "");
    name = name.slice(0, 200);
    // Never keep half of a character: the native side could not read the name.
    if (/[\ud800-\udbff]$/.test(name)) name = name.slice(0, -1);
    return name === "" || name === "." || name === ".." ? DEFAULT_NAME : name;
  }

  function responseName(response, fallback) {
    const header = response.headers.get("content-disposition") || "";
    const extended = /filename\*=UTF-8''([^;]+)/i.exec(header);
    if (extended) {
      try {
        return filename(decodeURIComponent(extended[1]));
      } catch {
        // An extended value that does not decode falls back to the plain one.
      }
    }
    const plain = /filename="([^"]+)"|filename=([^;]+)/i.exec(header);
    if (plain) return filename(plain[1] !== undefined ? plain[1] : plain[2]);
    return filename(fallback);
  }

  async function transfer(address, suggested, signal, progress, blob) {
    const response = blob
      ? new Response(blob)
      : await fetch(address.href, { credentials: "same-origin", signal });
    if (!response.ok) {
      throw new Error(
        "This file is unavailable or you no longer have access. Return to the workspace and try again.",
      );
    }
    if (address.protocol !== "blob:") {
      const final = parse(response.url || address.href);
      if (final && /\/(?:login|sign-in)(?:\/|$)/.test(final.pathname)) {
        throw new Error("The file service returned a page. Check your sign-in and try again.");
      }
    }
    const name = responseName(response, suggested);
    const id = await invoke("export_begin", { name });
    let reader = null;
    try {
      let size = 0;
      reader = response.body ? response.body.getReader() : null;
      if (!reader) throw new Error("This device could not read the file. Try again.");
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        for (let start = 0; start < value.length; start += CHUNK) {
          if (signal.aborted) throw abortError();
          const slice = value.subarray(start, start + CHUNK);
          await invoke("export_chunk", { id, offset: size, bytes: Array.from(slice) });
          size += slice.length;
        }
        progress(size, false);
      }
      if (signal.aborted) throw abortError();
      progress(size, true);
      return await invoke("export_finish", { id, size });
    } finally {
      if (reader) {
        try {
          await reader.cancel();
        } catch {
          // Nothing left to release.
        }
      }
      try {
        await invoke("export_cancel", { id });
      } catch {
        // The native side has already ended the transfer.
      }
    }
  }

  let panel = null;

  function button(text, classes) {
    const element = document.createElement("button");
    element.type = "button";
    element.className = classes;
    element.textContent = text;
    return element;
  }

  function showFile(address, suggested, download, blob) {
    if (panel) {
      panel.focus();
      return;
    }
    const previous = document.activeElement;
    const title = download ? "Save file" : "Original file";

    const dialog = document.createElement("dialog");
    dialog.setAttribute("aria-label", title);
    dialog.className = "workflow-focus lumvane-sheet";
    dialog.style.cssText =
      "color:var(--color-warmblack);padding:20px;width:min(94vw,900px);max-height:90dvh;box-sizing:border-box;margin:auto;";

    const heading = document.createElement("h2");
    heading.textContent = title;
    heading.style.cssText = "font-family:var(--font-display);font-size:20px;font-weight:600;margin:0 0 12px;";

    const status = document.createElement("p");
    status.setAttribute("role", "status");
    status.textContent = "Save a copy to open this file in another app.";

    const error = document.createElement("p");
    error.setAttribute("role", "alert");
    error.tabIndex = -1;
    error.hidden = true;

    const actions = document.createElement("div");
    actions.style.cssText = "display:flex;gap:12px;align-items:center;flex-wrap:wrap;margin:16px 0;";
    const save = button("Save a copy", "lumvane-button lumvane-button-primary");
    const close = button("Close", "lumvane-button lumvane-button-secondary");
    actions.append(save, close);
    dialog.append(heading, status, error, actions);

    let previewUrl = null;
    if (!download) {
      const frame = document.createElement("iframe");
      if (blob) {
        previewUrl = createObjectURL(blob);
        frame.src = previewUrl;
      } else {
        frame.src = address.href;
      }
      frame.title = "Original file preview";
      frame.setAttribute("sandbox", "allow-same-origin");
      frame.style.cssText =
        "width:100%;height:55dvh;border:1px solid var(--color-edge);background:var(--color-paper);";
      dialog.append(frame);
    }

    let choosing = false;
    let controller = null;

    const dismiss = () => {
      if (choosing) return;
      if (controller) controller.abort();
      dialog.close();
    };
    close.addEventListener("click", dismiss);
    dialog.addEventListener("cancel", (event) => {
      event.preventDefault();
      dismiss();
    });
    dialog.addEventListener("close", () => {
      if (controller) controller.abort();
      dialog.remove();
      if (previewUrl) revokeObjectURL(previewUrl);
      panel = null;
      if (previous && typeof previous.focus === "function") previous.focus();
    });

    const saveCopy = async () => {
      const current = new AbortController();
      controller = current;
      save.disabled = true;
      error.hidden = true;
      close.textContent = "Cancel";
      const progress = (size, ready) => {
        choosing = Boolean(ready);
        close.disabled = choosing;
        status.textContent = ready
          ? "Choose where to save your file."
          : "Preparing file · " + (size / (1024 * 1024)).toFixed(1) + " MB";
      };
      try {
        const saved = await transfer(address, suggested, current.signal, progress, blob);
        status.textContent = saved === true ? "File saved." : "Save cancelled. Your workspace is unchanged.";
      } catch (failure) {
        if (!(failure && failure.name === "AbortError")) {
          error.textContent = failure && failure.message ? failure.message : String(failure);
          error.hidden = false;
          error.focus();
        }
      } finally {
        save.disabled = false;
        close.disabled = false;
        close.textContent = "Close";
        choosing = false;
        if (controller === current) controller = null;
      }
    };
    save.addEventListener("click", saveCopy);

    panel = dialog;
    document.body.append(dialog);
    dialog.showModal();
    close.focus();
    if (download) saveCopy();
  }

  function reference(href) {
    const address = parse(href);
    if (!address) return false;
    if (!["http:", "https:", "mailto:"].includes(address.protocol)) return false;
    if (address.username || address.password) return false;
    if (address.origin === ORIGIN && !/^\/f\/[^/]+/.test(address.pathname)) return false;
    invoke("open_external", { url: address.href }).catch((failure) => {
      window.alert("The link could not be opened. " + String(failure));
    });
    return true;
  }

  function route(link) {
    const file = fileUrl(link.href);
    if (!file) return link.target === "_blank" && reference(link.href);
    const download =
      link.hasDownload ||
      file.searchParams.has("download") ||
      /\/(?:export|documents\/[^/]+\/[^/]+)$/.test(file.pathname);
    if (!download && link.target !== "_blank") return false;
    const last = file.pathname.split("/").filter(Boolean).pop();
    showFile(file, link.download || last || DEFAULT_NAME, download, blobs.get(file.href));
    return true;
  }

  const fromAnchor = (anchor) => ({
    href: anchor.href,
    target: anchor.target,
    download: anchor.download || "",
    hasDownload: anchor.hasAttribute("download"),
  });

  document.addEventListener(
    "click",
    (event) => {
      if (event.defaultPrevented || event.button !== 0) return;
      if (event.metaKey || event.ctrlKey || event.altKey || event.shiftKey) return;
      const target = event.target;
      const anchor = target && typeof target.closest === "function" ? target.closest("a[href]") : null;
      if (anchor && route(fromAnchor(anchor))) {
        event.preventDefault();
        event.stopPropagation();
      }
    },
    true,
  );

  // Script-started clicks on anchors never reach the document's listener when
  // the anchor is not in the document (the workspace's CSV exporters do this).
  const anchorClick = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    if (route(fromAnchor(this))) return;
    return anchorClick.call(this);
  };

  const open = window.open;
  window.open = function (address, target, ...rest) {
    // As the browser reads the target: absent is "_blank", and so is "";
    // anything else, null too, is the name of a window ("null").
    const blank = target === undefined || target === "" || target === "_blank";
    if (address !== undefined && address !== null && address !== "" && blank) {
      if (route({ href: String(address), target: "_blank", download: "", hasDownload: false })) return null;
    }
    return open.call(window, address, target, ...rest);
  };

  window.print = function () {
    const call = invoke("plugin:lumvane-print|print_current");
    call.catch((failure) => {
      window.alert("The print sheet could not be opened. " + String(failure));
    });
    return call;
  };
})();

// Page API of file-system access: window.__DESKTOP__.fs.
(function () {
  'use strict';
  const g = window.__DESKTOP__;
  if (!g || !g.core || Object.prototype.hasOwnProperty.call(g, 'fs')) return;
  const invoke = g.core.invoke;

  function bytes(data) {
    if (data instanceof ArrayBuffer) return Array.from(new Uint8Array(data));
    if (ArrayBuffer.isView(data)) {
      return Array.from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    }
    return Array.from(data);
  }

  const fs = Object.freeze({
    // Paths may be plain paths or file: URLs. Writing creates the file when
    // it is missing and replaces its contents.
    writeFile: function (path, data) {
      return invoke('plugin:fs|write_file', { path: String(path), data: bytes(data) });
    },
    writeTextFile: function (path, contents) {
      return invoke('plugin:fs|write_text_file', { path: String(path), contents: String(contents) });
    },
    exists: function (path) {
      return invoke('plugin:fs|exists', { path: String(path) });
    },
  });
  Object.defineProperty(g, 'fs', { value: fs, enumerable: true });
})();

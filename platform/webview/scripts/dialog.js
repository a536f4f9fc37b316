// Page API of the native dialogs: window.__DESKTOP__.dialog.
(function () {
  'use strict';
  const g = window.__DESKTOP__;
  if (!g || !g.core || Object.prototype.hasOwnProperty.call(g, 'dialog')) return;
  const invoke = g.core.invoke;

  function text(value) {
    return value === undefined || value === null ? null : String(value);
  }

  const dialog = Object.freeze({
    // An information box with one button; resolves once it is shown.
    message: function (message, options) {
      const title = options && typeof options === 'object' ? options.title : options;
      return invoke('plugin:dialog|message', { message: String(message), title: text(title) });
    },
    // The save dialog; resolves with the chosen path, or null when cancelled.
    save: function (options) {
      const name = options && options.defaultPath;
      return invoke('plugin:dialog|save', { defaultPath: text(name) });
    },
  });
  Object.defineProperty(g, 'dialog', { value: dialog, enumerable: true });
})();

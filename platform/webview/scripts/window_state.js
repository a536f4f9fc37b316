// Page API of window-state persistence: window.__DESKTOP__.windowState.
(function () {
  'use strict';
  const g = window.__DESKTOP__;
  if (!g || !g.core || Object.prototype.hasOwnProperty.call(g, 'windowState')) return;
  const invoke = g.core.invoke;

  const windowState = Object.freeze({
    saveWindowState: function () {
      return invoke('plugin:window-state|save_window_state', {});
    },
    restoreState: function (label) {
      return invoke('plugin:window-state|restore_state', { label: String(label) });
    },
    filename: function () {
      return invoke('plugin:window-state|filename', {});
    },
  });
  Object.defineProperty(g, 'windowState', { value: windowState, enumerable: true });
})();

// Page API of the system opener: window.__DESKTOP__.opener.
(function () {
  'use strict';
  const g = window.__DESKTOP__;
  if (!g || !g.core || Object.prototype.hasOwnProperty.call(g, 'opener')) return;
  const invoke = g.core.invoke;

  const opener = Object.freeze({
    // Hands an address to the desktop's default handler.
    openUrl: function (url) {
      return invoke('plugin:opener|open_url', { url: String(url) });
    },
  });
  Object.defineProperty(g, 'opener', { value: opener, enumerable: true });
})();

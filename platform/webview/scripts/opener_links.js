// Links meant for a new window go to the desktop's default handler instead:
// a click on an http, https, mailto or tel link that targets "_blank" or is
// made with Ctrl or Shift held, with the main button, without Meta or Alt,
// and that the page has not handled itself.
(function () {
  'use strict';
  const SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  // Taken now, before any page script can replace them.
  const URL_ = URL;
  const Anchor = HTMLAnchorElement;
  const Area = HTMLAreaElement;

  function linkOf(event) {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    for (const node of path) {
      if (node instanceof Anchor || node instanceof Area) {
        return node.hasAttribute('href') ? node : null;
      }
    }
    return null;
  }

  // On window, in the bubbling phase: every handler of the page's own runs
  // first and may take the click.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = linkOf(event);
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL_(link.href);
    } catch (error) {
      return;
    }
    if (SCHEMES.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    const g = window.__DESKTOP__;
    if (g && g.core) g.core.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();

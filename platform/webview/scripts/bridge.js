// The page side of the command bridge: window.__DESKTOP__.core.invoke(cmd, args)
// sends one call to the native side and returns a promise of its answer.
// Runs before the page's own scripts, in the top-level document only.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__DESKTOP__')) return;

  const KEY = '__BRIDGE_INVOKE_KEY__';
  // The name rides in the query: a path would lose "." and ".." to the URL
  // parser before the request leaves the page.
  const BASE = 'ipc://localhost/?';
  const CHANNEL_FETCH = 'plugin:__bridge__|fetch';

  // Taken now, before any page script can replace them.
  const fetch = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const isView = ArrayBuffer.isView;
  const Promise_ = Promise;

  // Every failure rejects the promise: a caller that awaits it must never
  // have to catch a throw as well.
  function invoke(cmd, args) {
    if (typeof cmd !== 'string') {
      return Promise_.reject('The command name must be a string.');
    }
    let address;
    try {
      address = BASE + encode(cmd);
    } catch (_) {
      // A lone surrogate has no UTF-8 form to send.
      return Promise_.reject('The command name must be well-formed text.');
    }
    let body;
    let type;
    try {
      if (args instanceof ArrayBuffer || isView(args)) {
        body = args;
        type = 'application/octet-stream';
      } else if (args === undefined) {
        body = '';
        type = 'application/json';
      } else {
        body = stringify(args);
        type = 'application/json';
      }
    } catch (_) {
      // A cycle, a BigInt, or a getter, toJSON or proxy of the page's that
      // throws: nothing of it can be sent.
      return Promise_.reject("The command's arguments cannot be sent as JSON.");
    }
    return fetch(address, {
      method: 'POST',
      body: body,
      headers: { 'Content-Type': type, 'X-Bridge-Key': KEY },
      cache: 'no-store',
    }).then(function (response) {
      return response.text().then(function (text) {
        const value = text === '' ? null : parse(text);
        if (response.status === 200) return value;
        throw value;
      });
    });
  }

  // A channel carries messages from the native side to one callback, in
  // order. Large messages are parked natively and fetched by id.
  const channels = new Map();
  let nextChannel = 1;

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
      this._next = 0;
      this._early = new Map();
      channels.set(this.id, this);
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return { __channel: this.id };
    }
    _receive(index, message) {
      this._early.set(index, message);
      while (this._early.has(this._next)) {
        const value = this._early.get(this._next);
        this._early.delete(this._next);
        this._next += 1;
        try {
          this.onmessage(value);
        } catch (error) {
          setTimeout(function () { throw error; });
        }
      }
    }
  }

  // Called by the native side: a message inline, or the id of parked data.
  function channelMessage(id, index, message, parked) {
    const channel = channels.get(id);
    if (!channel) return;
    if (!parked) {
      channel._receive(index, message);
      return;
    }
    invoke(CHANNEL_FETCH, { id: message }).then(
      function (value) { channel._receive(index, value); },
      function () { channel._receive(index, null); });
  }

  const core = Object.freeze({
    invoke: invoke,
    Channel: Channel,
    channelMessage: channelMessage,
  });
  Object.defineProperty(window, '__DESKTOP__', {
    value: Object.defineProperty({}, 'core', { value: core, enumerable: true }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();

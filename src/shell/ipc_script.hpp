// The transport the shell injects into every app page at document start, before any page script:
// `window.__PENDRA_IPC__` with invoke (a promise resolved with the JSON answer or rejected with
// the plain error text), the event inbox (kept until the page installs its sink, so no event
// sent during start-up is lost) and console forwarding to the program's log.
// Every message goes over as JSON text made here: handed a Proxy (any reactive object of the
// page), the engine's own message cloning neither delivers nor rejects, and the call never ends.
// frontend/src/platform/bridge.ts is the page's only user of it.
#pragma once

#include <string_view>

namespace tv::shell {

inline std::string_view ipc_script() {
  return R"JS((() => {
  if (window.__PENDRA_IPC__ || !location.href.startsWith('app://localhost/')) return;
  const channel = window.webkit.messageHandlers.pendra;
  let sink = null;
  let pending = [];
  const post = (msg) => {
    let text;
    try { text = JSON.stringify(msg); } catch (e) { return Promise.reject(e); }
    return channel.postMessage(text);
  };
  const invoke = (cmd, args) => {
    let msg;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) msg = { cmd, raw: true };
    else msg = { cmd, args: args === undefined ? {} : args };
    return post(msg).then(
      (r) => { if (r && r.ok === true) return r.value; throw (r && typeof r.error === 'string') ? r.error : 'invalid answer'; },
      (e) => { throw (typeof e === 'string') ? e : (e && e.message !== undefined ? String(e.message) : String(e)); });
  };
  const ipc = {
    invoke,
    setEventSink(fn) {
      sink = fn;
      const waiting = pending;
      pending = [];
      for (const [name, payload] of waiting) fn(name, payload);
    },
    deliver(batch) {
      // An entry [name, payload, fields] carries in each of those fields only what follows the
      // same field of the entry before it.
      let before = null;
      for (const entry of batch) {
        const [name, payload, tails] = entry;
        if (tails && before) for (const f of tails) payload[f] = before[1][f] + payload[f];
        before = entry;
        if (sink) { try { sink(name, payload); } catch (e) { console.error(e); } }
        else pending.push([name, payload]);
      }
    },
  };
  Object.defineProperty(window, '__PENDRA_IPC__', { value: Object.freeze(ipc) });
  const text = (args) => args.map((a) => {
    if (typeof a === 'string') return a;
    if (a instanceof Error) return a.stack || String(a);
    try { return JSON.stringify(a); } catch (_) { return String(a); }
  }).join(' ');
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      original(...args);
      post({ kind: 'console', level, text: text(args) }).catch(() => {});
    };
  }
  window.addEventListener('error', (e) => {
    post({ kind: 'console', level: 'error', text: String(e.message) + ' @ ' + e.filename + ':' + e.lineno }).catch(() => {});
  });
  post({ kind: 'ready' }).catch(() => {});
})();)JS";
}

}  // namespace tv::shell

// The page bridge's internals: one call that carries an operation's wire name and its arguments
// to the native side and returns a promise of the answer. Whether the call is carried out is the
// native side's decision, made from the window, the page's origin and the granted permissions.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvelle;
  if (!handler) {
    return;
  }
  const invoke = (cmd, args) => handler.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }));
  Object.defineProperty(window, "__CORVELLE_INTERNALS__", {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();

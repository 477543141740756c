// The page bridge's internals: one call that carries an operation's wire name and its arguments
// to the native side and returns a promise of the answer. Whether the call is carried out is the
// native side's decision, made from the window, the page's origin and the granted permissions.
// The native side answers every message with an envelope, {ok: value} or {error: text}; an error
// rejects the promise with an Error whose message is the text, whole.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvelle;
  if (!handler) {
    return;
  }
  const PageError = Error;
  const hasOwn = Object.hasOwn;
  const unwrap = (reply) => {
    if (reply !== null && typeof reply === "object" && hasOwn(reply, "error")) {
      throw new PageError(String(reply.error));
    }
    return reply === null || typeof reply !== "object" ? undefined : reply.ok;
  };
  const invoke = (cmd, args) =>
    handler.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args })).then(unwrap);
  Object.defineProperty(window, "__CORVELLE_INTERNALS__", {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();

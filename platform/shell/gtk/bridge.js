// The page bridge's internals: one call that carries an operation's wire name and its arguments
// to the native side and returns a promise of the answer. Whether the call is carried out is the
// native side's decision, made from the window, the page's origin and the granted permissions.
//
// The message handler lives in a script world of the program's own (bridge_world.js), injected
// into the top document only, so that no frame, foreign or not, can post to it. This page-side
// half reaches that world through two events on the document, whose detail is text (text crosses
// script worlds as it is): a request "ID TEXT", a reply "ID REPLY-JSON". The native side answers
// every message with an envelope, {ok: value} or {error: text}; an error rejects the promise with
// an Error whose message is the text, whole.
(() => {
  // Taken now, before the page's own scripts could replace them.
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const PageError = Error;
  const hasOwn = Object.hasOwn;
  const pending = new Map();
  // As many as the bridge's world lets wait for an answer (bridge_world.js): a call beyond them
  // is refused here, before its message is even written.
  const maxInFlight = 4;
  const busy = "page-bridge request refused: too many requests in flight";
  // Ids start at a random point so that a stray reply event answers none of this page's calls.
  let nextId = 1 + Math.floor(Math.random() * 0x7fffffff);
  const unwrap = (reply) => {
    if (reply !== null && typeof reply === "object" && hasOwn(reply, "error")) {
      throw new PageError(String(reply.error));
    }
    return reply === null || typeof reply !== "object" ? undefined : reply.ok;
  };
  listen.call(doc, "corvelle-bridge-reply", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") {
      return;
    }
    const space = detail.indexOf(" ");
    const id = Number(detail.slice(0, space));
    const call = pending.get(id);
    if (space < 0 || call === undefined) {
      return;
    }
    pending.delete(id);
    let reply;
    try {
      reply = parse(detail.slice(space + 1));
    } catch (error) {
      call.reject(new PageError("the page-bridge reply was not JSON"));
      return;
    }
    try {
      call.resolve(unwrap(reply));
    } catch (error) {
      call.reject(error);
    }
  });
  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      if (pending.size >= maxInFlight) {
        reject(new PageError(busy));
        return;
      }
      const id = nextId;
      nextId = nextId >= 0x7fffffff ? 1 : nextId + 1;
      const text = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      pending.set(id, { resolve, reject });
      dispatch.call(doc, new Custom("corvelle-bridge-request", { detail: id + " " + text }));
    });
  Object.defineProperty(window, "__CORVELLE_INTERNALS__", {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();

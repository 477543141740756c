// The page bridge's internals on Windows: one call that carries an operation's wire name and its
// arguments to the native side and returns a promise of the answer. The engine's web messages have
// no reply of their own, so each call gets an id; the native side answers with a web message
// {id, reply} where the reply is the envelope {ok: value} or {error: text}. An error rejects the
// promise with an Error whose message is the text, whole. Whether the call is carried out is the
// native side's decision, made from the window, the page's address and the granted permissions.
(() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== "function") {
    return;
  }
  // Taken now, before the page's own scripts could replace them.
  const post = webview.postMessage.bind(webview);
  const PageError = Error;
  const hasOwn = Object.hasOwn;
  const pending = new Map();
  // Ids start at a random point: a reply meant for the document this one replaced (a reload of
  // the same address) then answers none of its calls.
  let nextId = 1 + Math.floor(Math.random() * 0x7fffffff);
  const unwrap = (reply) => {
    if (reply !== null && typeof reply === "object" && hasOwn(reply, "error")) {
      throw new PageError(String(reply.error));
    }
    return reply === null || typeof reply !== "object" ? undefined : reply.ok;
  };
  webview.addEventListener("message", (event) => {
    const data = event.data;
    if (data === null || typeof data !== "object" || !pending.has(data.id)) {
      return;
    }
    const settle = pending.get(data.id);
    pending.delete(data.id);
    settle(data.reply);
  });
  const invoke = (cmd, args) => {
    const id = nextId++;
    const text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    return new Promise((resolve) => {
      pending.set(id, resolve);
      post(id + "\n" + text);
    }).then(unwrap);
  };
  // The window's own keys (full screen, close, find) are the page's first: once the page's
  // handlers have all had the event, one it left alone is reported to the window, which acts on
  // it. Only those keys are reported, never what the writer types.
  const windowKey = (event) => {
    const key = typeof event.key === "string" ? event.key : "";
    const letter = key.length === 1 ? key.toUpperCase() : "";
    const named = key === "F11" || key === "F3" || key === "Escape";
    if (!named && !(event.ctrlKey && "WQFG".includes(letter) && letter !== "")) {
      return "";
    }
    return (event.ctrlKey ? "Ctrl+" : "") + (event.shiftKey ? "Shift+" : "") +
      (event.altKey ? "Alt+" : "") + (event.metaKey ? "Meta+" : "") + (named ? key : letter);
  };
  const later = setTimeout;
  window.addEventListener("keydown", (event) => {
    const name = event.isTrusted ? windowKey(event) : "";
    if (name !== "") {
      // After the whole dispatch: a listener the page adds after this one still comes first.
      later(() => {
        if (!event.defaultPrevented) {
          post("keys\n" + name);
        }
      }, 0);
    }
  }, true);
  post("keys\nready");
  Object.defineProperty(window, "__CORVELLE_INTERNALS__", {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();

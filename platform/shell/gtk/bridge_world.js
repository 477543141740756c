// The page bridge's carrier, run in a script world of the program's own and only in the top
// document: the message handler is registered in this world alone, so no frame can post to it
// and no page script can reach it but through the request event of bridge.js.
//
// What one page can have in flight is bounded here, before anything leaves the web process:
// the engine copies every posted message into the program at once, so a refusal on the native
// side would come after the memory is spent. A message over the native size bound, or one beyond
// the few that may wait for an answer, is refused at once and not kept.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvelle;
  if (!handler) {
    return;
  }
  const post = handler.postMessage.bind(handler);
  const doc = document;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const maxBytes = 1024 * 1024;
  const maxInFlight = 4;
  let inFlight = 0;
  // UTF-8 length, as the native side counts it; counted only where the UTF-16 length leaves
  // the answer open.
  const overBound = (text) => {
    if (text.length > maxBytes) {
      return true;
    }
    if (text.length * 3 <= maxBytes) {
      return false;
    }
    let bytes = 0;
    for (let i = 0; i < text.length; ++i) {
      const unit = text.charCodeAt(i);
      if (unit < 0x80) {
        bytes += 1;
      } else if (unit < 0x800) {
        bytes += 2;
      } else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
        const next = text.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          bytes += 4;
          ++i;
        } else {
          bytes += 3;
        }
      } else {
        bytes += 3;
      }
      if (bytes > maxBytes) {
        return true;
      }
    }
    return false;
  };
  const answer = (id, reply) => {
    let json;
    try {
      json = stringify(reply);
    } catch (error) {
      json = stringify({ error: "the page-bridge reply was not JSON" });
    }
    doc.dispatchEvent(new Custom("corvelle-bridge-reply", { detail: id + " " + json }));
  };
  doc.addEventListener("corvelle-bridge-request", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") {
      return;
    }
    const space = detail.indexOf(" ");
    if (space <= 0) {
      return;
    }
    const id = detail.slice(0, space);
    if (inFlight >= maxInFlight) {
      answer(id, { error: "page-bridge request refused: too many requests in flight" });
      return;
    }
    const text = detail.slice(space + 1);
    if (overBound(text)) {
      answer(id, { error: "malformed page-bridge request: larger than " + maxBytes + " bytes" });
      return;
    }
    ++inFlight;
    post(text).then(
      (reply) => {
        --inFlight;
        answer(id, reply);
      },
      (error) => {
        --inFlight;
        answer(id, { error: String(error && error.message) });
      });
  });
})();

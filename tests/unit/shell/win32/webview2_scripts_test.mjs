// Runs the WebView2 window's document-start scripts, as the window adds them, in a stand-in top
// document and a stand-in frame. Usage: node webview2_scripts_test.mjs <bridge.js wrapped> <marker
// wrapped> (both written by webview2_script_dump.exe).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const bridge = readFileSync(process.argv[2], "utf8");
const marker = readFileSync(process.argv[3], "utf8");

// A document with the engine's chrome.webview: posted bridge calls are recorded in `posted`, key
// reports in `keys`, and `reply` delivers a host message to the listeners the page added.
// `press` dispatches a keydown to the window's listeners in the order they were added, then runs
// the timers the listeners set, as the event loop does once the dispatch is over.
function documentWith({ top = true, webview = true } = {}) {
  const posted = [];
  const keys = [];
  const listeners = [];
  const keyListeners = [];
  const timers = [];
  const window = {
    addEventListener(type, listener) { if (type === "keydown") keyListeners.push(listener); },
  };
  window.top = top ? window : {};
  if (webview) {
    window.chrome = {
      webview: {
        postMessage(message) { (message.startsWith("keys\n") ? keys : posted).push(message); },
        addEventListener(type, listener) { if (type === "message") listeners.push(listener); },
      },
    };
  }
  const setTimeout = (callback) => { timers.push(callback); };
  const context = vm.createContext({
    window, Object, Map, Promise, JSON, String, Error, Math, setTimeout,
  });
  const run = (source) => vm.runInContext(source, context);
  const reply = (data) => { for (const listener of listeners) listener({ data }); };
  const press = (fields, pageListener = () => {}) => {
    const event = {
      key: "", ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, isTrusted: true,
      defaultPrevented: false, preventDefault() { this.defaultPrevented = true; }, ...fields,
    };
    for (const listener of [...keyListeners, pageListener]) listener(event);
    while (timers.length > 0) timers.shift()();
  };
  return { window, posted, keys, reply, run, press };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test("in the top document the bridge frames each call with its own id", async () => {
  const page = documentWith();
  page.run(bridge);
  const internals = page.window.__CORVELLE_INTERNALS__;
  assert.equal(typeof internals.invoke, "function");
  internals.invoke("browser-launcher|open_url", { url: "https://example.com" });
  internals.invoke("dialog|message");
  assert.equal(page.posted.length, 2);
  const [first, second] = page.posted.map((message) => message.match(/^([0-9]{1,15})\n([\s\S]*)$/));
  assert.ok(first && second, "an id of at most 15 digits, a line feed, the request");
  assert.equal(Number(second[1]), Number(first[1]) + 1);
  assert.equal(first[2], '{"cmd":"browser-launcher|open_url","args":{"url":"https://example.com"}}');
  assert.equal(second[2], '{"cmd":"dialog|message","args":{}}');
});

test("a document that replaces another at the same address starts its ids elsewhere", () => {
  const ids = new Set();
  for (let load = 0; load < 20; ++load) {
    const page = documentWith();
    page.run(bridge);
    page.window.__CORVELLE_INTERNALS__.invoke("a|b");
    ids.add(page.posted[0].split("\n")[0]);
  }
  assert.ok(ids.size > 15, `ids repeat across loads: ${[...ids]}`);
});

// The id of the `index`th message the page posted.
const idOf = (page, index) => Number(page.posted[index].split("\n")[0]);

test("replies settle the call with their id, whatever order they come in", async () => {
  const page = documentWith();
  page.run(bridge);
  const { invoke } = page.window.__CORVELLE_INTERNALS__;
  const first = invoke("a|one");
  const second = invoke("a|two");
  page.reply({ id: idOf(page, 1), reply: { ok: { value: 2 } } });
  page.reply({ id: idOf(page, 0), reply: { error: "Command a|one not allowed by ACL" } });
  assert.deepEqual(await second, { value: 2 });
  await assert.rejects(first, (error) => {
    assert.ok(error instanceof Error);
    assert.equal(error.message, "Command a|one not allowed by ACL");
    return true;
  });
});

test("messages that answer no pending call are ignored", async () => {
  const page = documentWith();
  page.run(bridge);
  const call = page.window.__CORVELLE_INTERNALS__.invoke("a|b");
  let settled = false;
  call.then(() => { settled = true; });
  const id = idOf(page, 0);
  for (const stray of [null, String(id), id, { id: String(id), reply: { ok: 0 } },
    { id: id + 1, reply: { ok: 0 } }]) {
    page.reply(stray);
  }
  await settle();
  assert.equal(settled, false);
  page.reply({ id, reply: { ok: "late" } });
  assert.equal(await call, "late");
  // Answered once: a second reply with the same id changes nothing.
  page.reply({ id, reply: { error: "again" } });
  await settle();
});

test("the page cannot take over the bridge's channel or its entry point", () => {
  const page = documentWith();
  page.run(bridge);
  const stolen = [];
  page.window.chrome.webview.postMessage = (message) => stolen.push(message);
  page.window.__CORVELLE_INTERNALS__.invoke("a|b");
  assert.equal(stolen.length, 0);
  assert.equal(page.posted.length, 1);
  const internals = page.window.__CORVELLE_INTERNALS__;
  // This test module is strict code: the assignment throws, as it does in a strict page.
  assert.throws(() => { page.window.__CORVELLE_INTERNALS__ = { invoke: () => "fake" }; }, TypeError);
  assert.equal(page.window.__CORVELLE_INTERNALS__, internals);
  assert.ok(Object.isFrozen(internals));
});

test("in a frame neither script does anything", () => {
  const frame = documentWith({ top: false });
  frame.run(bridge);
  frame.run(marker);
  assert.equal(frame.window.__CORVELLE_INTERNALS__, undefined);
  assert.equal(frame.window.__MARKER__, undefined);
  assert.equal(frame.posted.length, 0);
  frame.press({ key: "F11" });
  assert.deepEqual(frame.keys, []);
});

test("the window's keys are reported once the page's handlers leave them alone", () => {
  const page = documentWith();
  page.run(bridge);
  assert.deepEqual(page.keys, ["keys\nready"]);
  page.keys.length = 0;
  const cases = [
    [{ key: "F11" }, false, "keys\nF11"],
    [{ key: "Escape" }, false, "keys\nEscape"],
    [{ key: "w", ctrlKey: true }, false, "keys\nCtrl+W"],
    [{ key: "Q", ctrlKey: true, shiftKey: true }, false, "keys\nCtrl+Shift+Q"],
    [{ key: "F3", shiftKey: true }, false, "keys\nShift+F3"],
    [{ key: "g", ctrlKey: true, altKey: true }, false, "keys\nCtrl+Alt+G"],
    [{ key: "f", ctrlKey: true, metaKey: true }, false, "keys\nCtrl+Meta+F"],
    // A page handler that comes after the program's listener still keeps the key.
    [{ key: "F11" }, true, null],
    [{ key: "w", ctrlKey: true }, true, null],
    // Typing, other shortcuts and events the page made up are never reported.
    [{ key: "w" }, false, null],
    [{ key: "F" , shiftKey: true }, false, null],
    [{ key: "c", ctrlKey: true }, false, null],
    [{ key: "F12" }, false, null],
    [{ key: "Dead", ctrlKey: true }, false, null],
    [{ key: "F11", isTrusted: false }, false, null],
    [{ key: undefined, ctrlKey: true }, false, null],
  ];
  for (const [fields, prevent, expected] of cases) {
    page.press(fields, (event) => { if (prevent) event.preventDefault(); });
    assert.deepEqual(page.keys.splice(0), expected === null ? [] : [expected],
      JSON.stringify({ fields, prevent }));
  }
});

test("a script ending in a line comment still runs whole in the top document", () => {
  const page = documentWith();
  page.run(marker);
  assert.deepEqual({ ...page.window.__MARKER__ }, { platform: "windows" });
});

test("a document without the engine's channel gets no bridge", () => {
  const page = documentWith({ webview: false });
  assert.doesNotThrow(() => page.run(bridge));
  assert.equal(page.window.__CORVELLE_INTERNALS__, undefined);
});

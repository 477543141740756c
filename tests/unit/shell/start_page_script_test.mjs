// Runs the start page's inline script against a stand-in window, document and navigator, and checks
// where it sends the window and when. Usage: node start_page_script_test.mjs <index.html>
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const pagePath = process.argv[2];
const html = readFileSync(pagePath, "utf8");
const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
assert.equal(scripts.length, 1, "the page has one inline script");
const script = scripts[0];
const releaseAppUrl = "https://corvelle.app/app";

class FakeElement {
  constructor() {
    this.attributes = new Map([["hidden", ""]]);
    this.listeners = new Map();
  }
  get hidden() { return this.attributes.has("hidden"); }
  set hidden(value) { value ? this.attributes.set("hidden", "") : this.attributes.delete("hidden"); }
  removeAttribute(name) { this.attributes.delete(name); }
  setAttribute(name, value) { this.attributes.set(name, String(value)); }
  hasAttribute(name) { return this.attributes.has(name); }
  addEventListener(type, listener) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(listener);
  }
  dispatch(type) {
    for (const listener of this.listeners.get(type) ?? []) listener({ type });
  }
}

// Loads the page's script once, as the parser would at the end of the body.
function loadPage({ online, marker }) {
  const replaced = [];
  const offline = new FakeElement();
  const retry = new FakeElement();
  const window = new FakeElement();
  const context = {
    navigator: { onLine: online },
    location: {
      replace(url) { replaced.push(url); },
      assign() { throw new Error("the page must not add a history entry"); },
    },
    document: {
      getElementById(id) {
        return { offline, retry }[id] ?? null;
      },
    },
  };
  context.window = Object.assign(window, context);
  if (marker !== undefined) window.__CORVELLE_DESKTOP__ = marker;
  vm.runInNewContext(script, context);
  return { replaced, offline, retry, window };
}

const marker = Object.freeze({
  platform: "windows",
  version: "0.1.2",
  appUrl: "https://service.test:8443/app",
});

test("online: opens the marker's address at once and keeps the notice hidden", () => {
  const page = loadPage({ online: true, marker });
  assert.deepEqual(page.replaced, [marker.appUrl]);
  assert.ok(page.offline.hasAttribute("hidden"));
});

test("without a usable marker the page opens its own copy of the address", () => {
  for (const m of [undefined, null, {}, { appUrl: "" }, { appUrl: 42 }, { appUrl: null }]) {
    const page = loadPage({ online: true, marker: m });
    assert.equal(page.replaced.length, 1, JSON.stringify(m));
    assert.ok(page.replaced[0].endsWith("/app"), JSON.stringify(m));
    assert.ok(page.replaced[0].startsWith("https://"), JSON.stringify(m));
  }
});

test("the page's own copy is the release address in the source", () => {
  const page = loadPage({ online: true, marker: undefined });
  assert.deepEqual(page.replaced, [releaseAppUrl]);
});

test("offline: shows the notice and waits", () => {
  const page = loadPage({ online: false, marker });
  assert.deepEqual(page.replaced, []);
  assert.ok(!page.offline.hasAttribute("hidden"));
});

test("offline: Try again opens the address, once", () => {
  const page = loadPage({ online: false, marker });
  page.retry.dispatch("click");
  page.window.dispatch("online");
  page.retry.dispatch("click");
  assert.deepEqual(page.replaced, [marker.appUrl]);
});

test("offline: the online event opens the address without a click, once", () => {
  const page = loadPage({ online: false, marker });
  page.window.dispatch("online");
  page.retry.dispatch("click");
  page.window.dispatch("online");
  assert.deepEqual(page.replaced, [marker.appUrl]);
});

test("offline without a marker: Try again opens the page's own copy", () => {
  const page = loadPage({ online: false, marker: undefined });
  page.retry.dispatch("click");
  assert.deepEqual(page.replaced, [releaseAppUrl]);
});

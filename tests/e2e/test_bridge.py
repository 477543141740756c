"""Pages of the service may not drive any native operation through the page bridge: every
request, read-only queries included, is refused with the refusal text and has no effect; hostile
messages, from the page or from a foreign frame inside it, get a clear refusal and the program
goes on."""

import json
import os
import subprocess
import threading
import time
import unittest

import harness

# The read-only core queries that only the built-in start page is granted.
START_PAGE_GRANTS = [
    "app|name", "app|version", "window|inner_size", "window|outer_position",
    "window|is_maximized", "window|is_minimized", "window|is_fullscreen", "window|is_visible",
    "window|title", "window|monitors",
]

# Operations that the registered components and the shell offer but grant to no page.
NEVER_GRANTED = [
    "window|set_title", "window|close", "window|set_size", "window|set_position",
    "window|set_focus", "window|show", "window|hide", "webview|navigate",
    "browser-launcher|open_url", "browser-launcher|open_path",
    "browser-launcher|reveal_item_in_dir",
    "dialog|message", "dialog|open", "dialog|save",
    "deep-link|get_current", "deep-link|register", "deep-link|unregister",
    "deep-link|is_registered",
    "updater|check", "updater|download", "updater|install", "updater|download_and_install",
    "window-state|save_window_state", "window-state|restore_state", "window-state|filename",
]

# Names that no component offers at all; the refusal names them whole, a NUL and non-ASCII text
# included.
UNKNOWN = ["nothing|at_all", "window|no_such_query", "no-bar-in-this-name", "",
           "app|name\u0000tail", "fen\u00eatre|\u540d\u524d\u0000\u00e9"]

# Arguments that would have an effect if the operation ran.
ARGUMENTS = {
    "window|set_title": {"title": "changed by a page"},
    "window|set_size": {"width": 800, "height": 600},
    "window|set_position": {"x": 300, "y": 200},
    "browser-launcher|open_url": {"url": "https://elsewhere.invalid/opened-by-bridge"},
    "webview|navigate": {"url": "https://elsewhere.invalid/navigated-by-bridge"},
    "dialog|message": {"message": "shown by a page"},
}


def invoke_script(operation):
    arguments = json.dumps(ARGUMENTS.get(operation, {}))
    return (f"return await window.__CORVELLE_INTERNALS__.invoke({json.dumps(operation)}, "
            f"{arguments});")


def refusal(operation):
    return f"Command {operation} not allowed by ACL"


# The body of an async function that posts bridge messages past the bridge's page-side script,
# as a hostile page can: raw text on the document's request event, which the bridge's own script
# world carries to the native side. Arguments nested far deeper than any operation takes, an
# unclosed nesting, an oversized message and one whose text goes on after a NUL, then an ordinary
# request. It returns what each call gave: {name: {"value": reply}}; every message is answered
# with an envelope, {"ok"} or {"error"}.
POST_RAW = """
const postRaw = (text) => new Promise((resolve) => {
  const id = String(2e9 + Math.floor(Math.random() * 1e9));
  const onReply = (event) => {
    if (typeof event.detail === "string" && event.detail.startsWith(id + " ")) {
      document.removeEventListener("corvelle-bridge-reply", onReply);
      resolve(JSON.parse(event.detail.slice(id.length + 1)));
    }
  };
  document.addEventListener("corvelle-bridge-reply", onReply);
  document.dispatchEvent(new CustomEvent("corvelle-bridge-request", { detail: id + " " + text }));
});
"""
POST_HOSTILE_MESSAGES = POST_RAW + """
const messages = {
  deep: '{"cmd":"app|name","args":' + '['.repeat(200000) + ']'.repeat(200000) + '}',
  unclosed: '{"cmd":"app|name","args":' + '['.repeat(1e6),
  oversized: JSON.stringify({ cmd: "app|name", args: ["x".repeat(2 * 1024 * 1024)] }),
  oversizedInUtf8: JSON.stringify({ cmd: "app|name", args: ["\u00e9".repeat(600 * 1024)] }),
  nulTail: JSON.stringify({ cmd: "app|name", args: {} }) + "\\u0000 and more",
  ordinary: JSON.stringify({ cmd: "app|name", args: {} }),
};
const outcomes = {};
for (const [name, text] of Object.entries(messages)) {
  outcomes[name] = { value: await postRaw(text) };
}
return outcomes;
"""

TOO_DEEP = "malformed page-bridge request: JSON nested deeper than 64 levels at "


def assert_hostile_messages_refused(case, outcomes):
    """Every hostile message has a clear refusal, and the ordinary request after them is still
    answered: the program came through them."""
    errors = {name: outcome.get("value", {}).get("error") for name, outcome in outcomes.items()}
    case.assertEqual(set(outcomes),
                     {"deep", "unclosed", "oversized", "oversizedInUtf8", "nulTail", "ordinary"},
                     outcomes)
    case.assertTrue(str(errors["deep"]).startswith(TOO_DEEP), outcomes["deep"])
    case.assertTrue(str(errors["unclosed"]).startswith(TOO_DEEP), outcomes["unclosed"])
    for name in ("oversized", "oversizedInUtf8"):
        case.assertEqual(outcomes[name], {"value": {
            "error": "malformed page-bridge request: larger than 1048576 bytes"}})
    case.assertEqual(errors["nulTail"],
                     "malformed page-bridge request: JSON text holds a NUL byte at offset 28")
    case.assertEqual(outcomes["ordinary"], {"value": {"error": refusal("app|name")}})
    case.assertTrue(case.program.running())


class ServicePageBridgeTest(harness.ProgramTestCase):

    def assert_refused_everything(self, page):
        for operation in START_PAGE_GRANTS + NEVER_GRANTED + UNKNOWN:
            with self.subTest(page=page.path, operation=operation):
                outcome = self.service.run(page.page_id, invoke_script(operation))
                self.assertNotIn("value", outcome, f"{operation} was carried out for a page")
                self.assertEqual(outcome["error"]["message"], refusal(operation))

    def test_the_application_page_is_refused_every_operation(self):
        self.assert_refused_everything(self.go("/app"))

    def test_another_page_of_the_service_is_refused_every_operation(self):
        self.assert_refused_everything(self.go("/other?bridge=1"))

    def test_refused_requests_have_no_effect(self):
        page = self.go("/app")
        before = len(self.folders.launches())
        for operation in ARGUMENTS:
            self.service.run(page.page_id, invoke_script(operation))
        self.service.run(page.page_id, invoke_script("window|close"))
        self.assert_still_on(page)
        self.assertTrue(self.program.running())
        self.assertEqual(self.program.window_name(), harness.WINDOW_TITLE)
        self.assertEqual(self.program.window_geometry()[2:], (1280, 840))
        self.assertEqual(self.folders.launches()[before:], [])

    def test_hostile_messages_are_refused_and_the_program_goes_on(self):
        page = self.go("/app")
        outcomes = self.service.value(page.page_id, POST_HOSTILE_MESSAGES, timeout=60)
        assert_hostile_messages_refused(self, outcomes)
        outcome = self.service.run(page.page_id, invoke_script("app|name"))
        self.assertEqual(outcome["error"], {"name": "Error", "message": refusal("app|name")})


# A foreign frame's way to the bridge: the message handler itself, and the top document's
# request event. It reports what it could reach.
FRAME_PROBE = """
const probe = {};
probe.handler = !!(window.webkit && window.webkit.messageHandlers
                   && window.webkit.messageHandlers.corvelle);
try {
  parent.document.dispatchEvent(new CustomEvent("corvelle-bridge-request",
    { detail: '7 {"cmd":"app|name","args":{}}' }));
  probe.topDocument = "reached";
} catch (error) {
  probe.topDocument = String(error && error.name);
}
probe.internals = (() => { try { return !!parent.__CORVELLE_INTERNALS__; }
                            catch (error) { return String(error && error.name); } })();
"""

# 1 MiB messages posted without waiting, for a few seconds, by a foreign frame (to whatever
# handler it can reach) and by the top page (through the bridge, just under its size bound).
FRAME_FLOOD = """
const big = JSON.stringify({ cmd: "app|name", args: ["x".repeat(1024 * 1024)] });
const handler = window.webkit && window.webkit.messageHandlers
                && window.webkit.messageHandlers.corvelle;
let posted = 0;
const end = Date.now() + 6000;
const round = () => {
  if (Date.now() >= end) { parent.postMessage({ flood: "done", posted }, "*"); return; }
  if (handler) {
    for (let i = 0; i < 20; ++i) { handler.postMessage(big).catch(() => {}); ++posted; }
  }
  setTimeout(round, 0);
};
round();
"""
PAGE_FLOOD = """
const args = ["x".repeat(1024 * 1024 - 64)];
let posted = 0, refused = 0, answered = 0;
const end = Date.now() + 6000;
while (Date.now() < end) {
  for (let i = 0; i < 20; ++i) {
    ++posted;
    window.__CORVELLE_INTERNALS__.invoke("app|name", args).then(
      () => { ++answered; },
      (error) => { if (String(error.message).includes("in flight")) ++refused; else ++answered; });
  }
  await new Promise((resolve) => setTimeout(resolve, 0));
}
await new Promise((resolve) => setTimeout(resolve, 500));
return { posted, refused, answered };
"""

GROWTH_BOUND = 256 * 1024 * 1024


def rss_bytes(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def process_tree(root):
    """The program and every process it started (the engine's web and network processes)."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as stat:
                    parents[int(name)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
    tree, grew = {root}, True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return tree


class ForeignFrameBridgeTest(harness.ProgramTestCase):
    """A frame of another site inside the service's page reaches neither the message handler
    nor the top document's way to it; a flood of 1 MiB messages from such a frame and from the
    page itself leaves memory as it was and the main loop answering."""

    def put_frame(self, name, body):
        frame = self.foreign.put(f"/{name}", "<!DOCTYPE html><script>(async () => {" + body
                                 + "})();</script>")
        return f"""
            const frame = document.createElement("iframe");
            frame.src = {json.dumps(frame)};
            document.body.appendChild(frame);"""

    def test_a_foreign_frame_reaches_no_way_to_the_bridge(self):
        body = FRAME_PROBE + "parent.postMessage({ probe }, '*');"
        outcome = self.service.value(self.page.page_id, self.put_frame("probe-frame", body) + """
            return await new Promise((resolve) => window.addEventListener("message", (event) => {
              if (event.source === frame.contentWindow && event.data.probe) resolve(event.data.probe);
            }));""", timeout=30)
        self.assertEqual(outcome, {"handler": False, "topDocument": "SecurityError",
                                   "internals": "SecurityError"}, outcome)

    def test_a_flood_keeps_memory_bounded_and_second_starts_answered(self):
        root = self.program.process.pid
        before = {pid: rss_bytes(pid) for pid in process_tree(root)}
        self.assertGreaterEqual(len(before), 3, "the program and its engine's processes")
        self.service.send(self.page.page_id, self.put_frame("flood-frame", FRAME_FLOOD))
        page_flood = threading.Thread(target=lambda: self.__dict__.setdefault(
            "page_outcome", self.service.value(self.page.page_id, PAGE_FLOOD, timeout=60)))
        page_flood.start()
        self.addCleanup(page_flood.join, 70)

        peak, latencies = {}, []
        deadline = time.monotonic() + 9
        next_start = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            for pid in process_tree(root):
                size = rss_bytes(pid)
                if size is not None:
                    peak[pid] = max(peak.get(pid, 0), size)
            grown = {pid: peak[pid] - (before.get(pid) or 0) for pid in peak}
            if max(grown.values()) > 2 * GROWTH_BOUND:
                # Far past the bound: end it here rather than let the machine run out of memory.
                self.program.stop()
                break
            if time.monotonic() >= next_start:
                second = harness.Program(self.program.binary, self.display, self.folders,
                                         log_name=f"{type(self).__module__}.flood-second")
                began = time.monotonic()
                second.start()
                self.addCleanup(second.stop)
                try:
                    status = second.process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    status = None
                latencies.append((time.monotonic() - began, status))
                next_start = time.monotonic() + 2
            time.sleep(0.1)
        grown = {pid: peak[pid] - (before.get(pid) or 0) for pid in peak}
        print(f"flood: growth per process (MiB) "
              f"{ {pid: round(value / 2**20, 1) for pid, value in grown.items()} }, "
              f"second starts (s, status) {[(round(t, 3), s) for t, s in latencies]}")
        self.assertTrue(self.program.running(), self.program.log_tail())
        for pid, value in grown.items():
            self.assertLessEqual(value, GROWTH_BOUND, f"process {pid} grew by {value} bytes")
        self.assertGreaterEqual(len(latencies), 3)
        for latency, status in latencies:
            self.assertEqual(status, 0)
            self.assertLess(latency, 1.0, latencies)
        page_flood.join(60)
        outcome = self.__dict__.get("page_outcome")
        self.assertIsNotNone(outcome, "the page's flood did not come back")
        self.assertGreater(outcome["refused"], 0, outcome)
        self.assertEqual(outcome["refused"] + outcome["answered"], outcome["posted"], outcome)
        # The bridge still answers once the flood is over.
        answer = self.service.run(self.page.page_id, invoke_script("app|name"))
        self.assertEqual(answer["error"]["message"], refusal("app|name"))


if __name__ == "__main__":
    unittest.main()

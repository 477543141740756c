"""Pages of the service may not drive any native operation through the page bridge: every
request, read-only queries included, is refused with the refusal text and has no effect; hostile
messages, from the page or from a foreign frame inside it, get a clear refusal and the program
goes on."""

import json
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
    "opener|open_url", "opener|open_path", "opener|reveal_item_in_dir",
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
    "opener|open_url": {"url": "https://elsewhere.invalid/opened-by-bridge"},
    "webview|navigate": {"url": "https://elsewhere.invalid/navigated-by-bridge"},
    "dialog|message": {"message": "shown by a page"},
}


def invoke_script(operation):
    arguments = json.dumps(ARGUMENTS.get(operation, {}))
    return (f"return await window.__CORVELLE_INTERNALS__.invoke({json.dumps(operation)}, "
            f"{arguments});")


def refusal(operation):
    return f"Command {operation} not allowed by ACL"


# The body of an async function that posts bridge messages straight to the message handler, past
# the bridge script, as a hostile page or frame can: arguments nested far deeper than any
# operation takes, an unclosed nesting, an oversized message and one whose text goes on after a
# NUL, then an ordinary request. It returns what each call gave: {name: {"value": reply} or
# {"error": message}}; the native side answers every message with a value, {"ok"} or {"error"}.
POST_HOSTILE_MESSAGES = """
const handler = window.webkit.messageHandlers.corvelle;
const messages = {
  deep: '{"cmd":"app|name","args":' + '['.repeat(200000) + ']'.repeat(200000) + '}',
  unclosed: '{"cmd":"app|name","args":' + '['.repeat(1e6),
  oversized: JSON.stringify({ cmd: "app|name", args: ["x".repeat(2 * 1024 * 1024)] }),
  nulTail: JSON.stringify({ cmd: "app|name", args: {} }) + "\\u0000 and more",
  ordinary: JSON.stringify({ cmd: "app|name", args: {} }),
};
const outcomes = {};
for (const [name, text] of Object.entries(messages)) {
  try {
    outcomes[name] = { value: await handler.postMessage(text) };
  } catch (error) {
    outcomes[name] = { error: String(error && error.message) };
  }
}
return outcomes;
"""

TOO_DEEP = "malformed page-bridge request: JSON nested deeper than 64 levels at "


def assert_hostile_messages_refused(case, outcomes):
    """Every hostile message has a clear refusal, and the ordinary request after them is still
    answered: the program came through them."""
    errors = {name: outcome.get("value", {}).get("error") for name, outcome in outcomes.items()}
    case.assertEqual(set(outcomes), {"deep", "unclosed", "oversized", "nulTail", "ordinary"},
                     outcomes)
    case.assertTrue(str(errors["deep"]).startswith(TOO_DEEP), outcomes["deep"])
    case.assertTrue(str(errors["unclosed"]).startswith(TOO_DEEP), outcomes["unclosed"])
    case.assertEqual(outcomes["oversized"], {"value": {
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


class ForeignFrameBridgeTest(harness.ProgramTestCase):
    """A frame of another site inside the service's page reaches the message handler too."""

    def test_hostile_messages_from_a_foreign_frame_are_refused(self):
        frame = self.foreign.put(
            "/bridge-frame",
            "<!DOCTYPE html><script>(async () => {" + POST_HOSTILE_MESSAGES + "})().then("
            "(outcomes) => parent.postMessage(outcomes, '*'),"
            " (error) => parent.postMessage({ failed: String(error) }, '*'));</script>")
        outcomes = self.service.value(self.page.page_id, f"""
            const frame = document.createElement("iframe");
            const answer = new Promise((resolve) => window.addEventListener("message", (event) => {{
              if (event.source === frame.contentWindow) resolve(event.data);
            }}));
            frame.src = {json.dumps(frame)};
            document.body.appendChild(frame);
            return await answer;""", timeout=60)
        assert_hostile_messages_refused(self, outcomes)


if __name__ == "__main__":
    unittest.main()

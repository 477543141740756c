// libFuzzer target for the page bridge's native end, which every frame of every page reaches: any
// bytes must be read or refused cleanly, whatever is read must read the same again after writing,
// every reply must be one JSON envelope, and a message goes through the whole dispatch (permission
// check, shell components, a component that echoes its arguments) on the built-in start page,
// which is granted operations, and on a service page, which is granted none.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "platform/shell/app.h"
#include "platform/shell/app_core.h"
#include "platform/shell/bridge_request.h"
#include "platform/shell/component.h"
#include "tests/unit/support/fake_backend.h"
#include "tests/unit/support/fake_folders.h"

namespace {

using corvelle::Result;
using nlohmann::json;
namespace shell = corvelle::shell;

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// Answers "echo|say" with its arguments, so the fuzzer sees whether they arrive unchanged.
class EchoComponent final : public shell::Component {
 public:
  std::string_view name() const override { return "echo"; }
  std::optional<Result<json>> invoke(const shell::AppHandle&, shell::Window&,
                                     std::string_view operation, const json& arguments) override {
    if (operation != "say") {
      return std::nullopt;
    }
    return Result<json>(arguments);
  }
};

struct Shell {
  std::unique_ptr<shell::App> app;
  std::shared_ptr<shell::Window> window;
};

Shell& theShell() {
  static Shell built = [] {
    auto record = corvelle::assembleAppConfig(std::make_shared<corvelle::testing::FakeFolders>());
    record.permissions.permissions.push_back({"echo:allow-say", {"echo|say"}});
    record.permissions.sets[0].permissions.push_back("echo:allow-say");
    shell::AppBuilder builder(std::make_unique<corvelle::testing::FakeBackend>(
        std::make_shared<corvelle::testing::FakeBackendState>()));
    builder.addComponent(std::make_unique<EchoComponent>());
    auto app = builder.build(std::make_shared<const corvelle::AppConfig>(std::move(record)), {});
    check(app.ok());
    Shell result{std::make_unique<shell::App>(std::move(*app)), nullptr};
    shell::WindowAttributes attributes;
    attributes.label = "main";
    auto window = result.app->handle().createWindow(attributes);
    check(window.ok());
    result.window = *window;
    return result;
  }();
  return built;
}

// The reply's value: exactly one of "ok" and "error", written without a raw NUL.
json readReply(const std::string& text) {
  check(std::strlen(text.c_str()) == text.size());
  json reply = json::parse(text, nullptr, /*allow_exceptions=*/false);
  check(reply.is_object() && reply.size() == 1);
  check(reply.contains("ok") || (reply.contains("error") && reply["error"].is_string()));
  return reply;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  auto request = shell::readBridgeRequest(message);

  if (request) {
    check(request->arguments.is_object() || request->arguments.is_array());
    // Written out and read again, the request is the same.
    const std::string written =
        json{{"cmd", request->wireName}, {"args", request->arguments}}.dump();
    auto again = shell::readBridgeRequest(written);
    check(again.ok() && again->wireName == request->wireName &&
          again->arguments == request->arguments);
    // Answers and refusals reach the page whole.
    check(readReply(shell::encodeBridgeReply(request->arguments))["ok"] == request->arguments);
    const std::string refusal = "Command " + request->wireName + " not allowed by ACL";
    check(readReply(shell::encodeBridgeReply(corvelle::makeError(refusal)))["error"] == refusal);
  } else {
    check(startsWith(request.error().message, shell::kMalformedBridgeRequest));
  }

  Shell& app = theShell();
  shell::AppCore& core = app.app->handle().core();
  const json fromService =
      readReply(core.answerBridgeMessage(*app.window, "main", "https://corvelle.app/app", message));
  const json fromStartPage = readReply(core.answerBridgeMessage(
      *app.window, "main", "corvelle-shell://corvelle.localhost/index.html", message));
  if (!request) {
    // A syntax error quotes what it read, which need not be UTF-8: the reply carries it with
    // replacement characters, the same whichever page asked.
    const json refusal = readReply(shell::encodeBridgeReply(request.error()))["error"];
    check(fromService["error"] == refusal && fromStartPage["error"] == refusal);
    return 0;
  }
  // The service's pages are granted nothing.
  check(fromService["error"] == "Command " + request->wireName + " not allowed by ACL");
  if (request->wireName == "echo|say") {
    check(fromStartPage["ok"] == request->arguments);
  }
  return 0;
}

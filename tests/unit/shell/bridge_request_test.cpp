#include "platform/shell/bridge_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/shell/app.h"
#include "platform/shell/app_core.h"
#include "platform/shell/component.h"
#include "tests/unit/support/fake_backend.h"
#include "tests/unit/support/fake_folders.h"

namespace corvelle::shell {
namespace {

using nlohmann::json;

// A request whose arguments hold `levels` arrays, one inside the other.
std::string nestedRequest(std::size_t levels) {
  return R"({"cmd":"app|name","args":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// A request of exactly `size` bytes: one string argument filled up to that size.
const std::string kEmptyFill = R"({"cmd":"app|name","args":[""]})";
std::string fill(std::size_t size) {
  return std::string(size - kEmptyFill.size(), 'x');
}
std::string requestOfSize(std::size_t size) {
  return R"({"cmd":"app|name","args":[")" + fill(size) + R"("]})";
}

std::string nestedObjects(std::size_t levels) {
  std::string text = R"({"cmd":"a|b","args":)";
  for (std::size_t level = 0; level < levels; ++level) {
    text += R"({"k":)";
  }
  return text + "0" + std::string(levels + 1, '}');
}

std::string wideArray(std::size_t count) {
  std::string text = R"({"cmd":"a|b","args":[)";
  for (std::size_t index = 0; index < count; ++index) {
    text += index == 0 ? "0" : ",0";
  }
  return text + "]}";
}

std::string wideObject(std::size_t count) {
  std::string text = R"({"cmd":"a|b","args":{)";
  for (std::size_t index = 0; index < count; ++index) {
    text += (index == 0 ? "\"" : ",\"") + std::to_string(index) + "\":[]";
  }
  return text + "}}";
}

json wideObjectValue(std::size_t count) {
  json value = json::object();
  for (std::size_t index = 0; index < count; ++index) {
    value[std::to_string(index)] = json::array();
  }
  return value;
}

struct AcceptedCase {
  std::string name;
  std::string message;
  std::string wireName;
  json arguments;
};

TEST(ReadBridgeRequest, AcceptsWellFormedRequests) {
  json deepest = json::array();
  // The envelope is the first level; the arguments may take the rest.
  for (std::size_t level = 1; level < kMaxBridgeMessageDepth - 1; ++level) {
    deepest = json::array({std::move(deepest)});
  }
  const std::vector<AcceptedCase> cases = {
      {"no arguments", R"({"cmd":"app|name"})", "app|name", json::object()},
      {"object arguments",
       R"({"cmd":"window|set_title","args":{"title":"t"}})",
       "window|set_title",
       {{"title", "t"}}},
      {"array arguments, members in any order", R"({"args":[1,"two",null],"cmd":"x|y"})", "x|y",
       json::array({1, "two", nullptr})},
      {"white space around", " \n\t{\"cmd\" : \"a|b\" , \"args\" : {}}\r\n ", "a|b",
       json::object()},
      {"NUL and non-ASCII in the name", R"({"cmd":"a\u0000b|\u00e9\u540d"})",
       std::string("a\0b|\xC3\xA9\xE5\x90\x8D", 9), json::object()},
      {"empty name", R"({"cmd":""})", "", json::object()},
      {"depth exactly at the limit", nestedRequest(kMaxBridgeMessageDepth - 1), "app|name",
       deepest},
      {"size exactly at the limit", requestOfSize(kMaxBridgeMessageBytes), "app|name",
       json::array({fill(kMaxBridgeMessageBytes)})},
      {"wide but shallow", wideArray(200000), "a|b", json(std::vector<int>(200000, 0))},
      {"many members", wideObject(50000), "a|b", wideObjectValue(50000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = readBridgeRequest(c.message);
    ASSERT_TRUE(request.ok()) << request.error().message;
    EXPECT_EQ(request->wireName, c.wireName);
    EXPECT_EQ(request->arguments, c.arguments);
  }
}

struct RefusedCase {
  std::string name;
  std::string message;
  std::string reason;  // what follows "malformed page-bridge request: "; a prefix of it
};

TEST(ReadBridgeRequest, RefusesMalformedMessagesWithAClearReason) {
  const std::string tooDeep = "JSON nested deeper than 64 levels at \"/args";
  const std::vector<RefusedCase> cases = {
      {"one level over the depth limit", nestedRequest(kMaxBridgeMessageDepth), tooDeep},
      {"100000 levels deep", nestedRequest(100000), tooDeep},
      {"100000 levels never closed", R"({"cmd":"a|b","args":)" + std::string(100000, '['), tooDeep},
      {"100000 objects deep", nestedObjects(100000), tooDeep},
      {"one byte over the size limit", requestOfSize(kMaxBridgeMessageBytes + 1),
       "larger than 1048576 bytes"},
      {"an array", R"([{"cmd":"a|b"}])", "the message is not an object (found array)"},
      {"a string", R"("{\"cmd\":\"a|b\"}")", "the message is not an object (found string)"},
      {"null", "null", "the message is not an object (found null)"},
      {"no cmd", R"({"args":{}})", "no \"cmd\""},
      {"empty object", "{}", "no \"cmd\""},
      {"numeric cmd", R"({"cmd":1})", "\"cmd\" is not a string (found number)"},
      {"null cmd", R"({"cmd":null})", "\"cmd\" is not a string (found null)"},
      {"array cmd", R"({"cmd":["a|b"]})", "\"cmd\" is not a string (found array)"},
      {"numeric args", R"({"cmd":"a|b","args":1})",
       "\"args\" is neither an object nor an array (found number)"},
      {"null args", R"({"cmd":"a|b","args":null})",
       "\"args\" is neither an object nor an array (found null)"},
      {"text args", R"({"cmd":"a|b","args":"{}"})",
       "\"args\" is neither an object nor an array (found string)"},
      {"another member", R"({"cmd":"a|b","args":{},"then":1})", "unexpected member \"then\""},
      {"cmd twice", R"({"cmd":"app|name","cmd":"window|close"})",
       "duplicate key \"cmd\" in the object at \"\""},
      {"args twice", R"({"cmd":"a|b","args":{},"args":[]})", "duplicate key \"args\""},
      {"a key twice inside the arguments", R"({"cmd":"a|b","args":{"k":1,"k":2}})",
       "duplicate key \"k\" in the object at \"/args\""},
      {"text after the object", R"({"cmd":"a|b"} x)", "parse error at line 1, column 15"},
      {"a second object", R"({"cmd":"a|b"}{"cmd":"c|d"})", "parse error"},
      {"text after a NUL", std::string("{\"cmd\":\"a|b\"}\0{}", 16),
       "JSON text holds a NUL byte at offset 13"},
      {"a raw NUL in the name", std::string("{\"cmd\":\"a\0b\"}", 13),
       "JSON text holds a NUL byte at offset 9"},
      {"unclosed", R"({"cmd":"a|b")", "parse error"},
      {"empty", "", "parse error"},
      {"not UTF-8", "{\"cmd\":\"\xFF\"}", "parse error"},
      {"lone surrogate", R"({"cmd":"\ud800"})", "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = readBridgeRequest(c.message);
    ASSERT_FALSE(request.ok()) << request->wireName;
    const std::string prefix = "malformed page-bridge request: " + c.reason;
    EXPECT_EQ(request.error().message.substr(0, prefix.size()), prefix) << request.error().message;
  }
}

TEST(EncodeBridgeReply, CarriesValuesAndEveryCharacterOfAnErrorText) {
  const std::string refusal("Command a\0b|\xC3\xA9 not allowed by ACL", 31);
  struct Case {
    Result<json> answer;
    json expected;
  };
  const std::vector<Case> cases = {
      {json{{"width", 1280}, {"height", 840}}, {{"ok", {{"width", 1280}, {"height", 840}}}}},
      {json(nullptr), {{"ok", nullptr}}},
      {json(std::string("t\0x", 3)), {{"ok", std::string("t\0x", 3)}}},
      {makeError(refusal), {{"error", refusal}}},
      {makeError(""), {{"error", ""}}},
  };
  for (const auto& c : cases) {
    const std::string text = encodeBridgeReply(c.answer);
    SCOPED_TRACE(text);
    // The text passes through interfaces that take C strings.
    EXPECT_EQ(std::strlen(text.c_str()), text.size());
    EXPECT_EQ(json::parse(text), c.expected);
  }
}

// A component that answers "echo|say" with the arguments it was given, and counts its calls.
class EchoComponent final : public Component {
 public:
  explicit EchoComponent(std::shared_ptr<std::vector<json>> seen) : seen_(std::move(seen)) {}
  std::string_view name() const override { return "echo"; }
  std::optional<Result<json>> invoke(const AppHandle&, Window&, std::string_view operation,
                                     const json& arguments) override {
    if (operation != "say") {
      return std::nullopt;
    }
    seen_->push_back(arguments);
    return Result<json>(arguments);
  }

 private:
  std::shared_ptr<std::vector<json>> seen_;
};

constexpr const char* kStartPage = "corvelle-shell://corvelle.localhost/index.html";
constexpr const char* kServicePage = "https://corvelle.app/app";

class BridgeMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto record = assembleAppConfig(std::make_shared<corvelle::testing::FakeFolders>());
    // The start page in the main window is granted "echo|say" and "echo|missing".
    record.permissions.permissions.push_back({"echo:allow-say", {"echo|say", "echo|missing"}});
    record.permissions.sets[0].permissions.push_back("echo:allow-say");
    AppBuilder builder(std::make_unique<corvelle::testing::FakeBackend>(
        std::make_shared<corvelle::testing::FakeBackendState>()));
    builder.addComponent(std::make_unique<EchoComponent>(seen));
    auto built = builder.build(std::make_shared<const AppConfig>(std::move(record)), {});
    ASSERT_TRUE(built.ok()) << built.error().message;
    app = std::make_unique<App>(std::move(*built));
    WindowAttributes attributes;
    attributes.label = "main";
    auto created = app->handle().createWindow(attributes);
    ASSERT_TRUE(created.ok());
    window = *created;
  }

  json answer(std::string_view page, std::string_view message) {
    return json::parse(app->handle().core().answerBridgeMessage(*window, "main", page, message));
  }

  std::shared_ptr<std::vector<json>> seen = std::make_shared<std::vector<json>>();
  std::unique_ptr<App> app;
  std::shared_ptr<Window> window;
};

TEST_F(BridgeMessageTest, ArgumentsReachTheComponentUnchanged) {
  const json arguments = {{"text", std::string("a\0b \xC3\xA9", 6)},
                          {"list", {1, -2, 3.5, true, nullptr, json::object()}},
                          {"big", 18446744073709551615ULL},
                          {"nested", {{"k", {{"k", {"deep"}}}}}}};
  const json request = {{"cmd", "echo|say"}, {"args", arguments}};
  EXPECT_EQ(answer(kStartPage, request.dump()), json({{"ok", arguments}}));
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(seen->front(), arguments);
  EXPECT_EQ(answer(kStartPage, R"({"cmd":"echo|say"})"), json({{"ok", json::object()}}));
}

TEST_F(BridgeMessageTest, RefusalsNameTheOperationWhole) {
  const std::string name("echo|say\0\xE5\x90\x8D", 12);
  const json request = {{"cmd", name}, {"args", {{"x", 1}}}};
  EXPECT_EQ(answer(kStartPage, request.dump()),
            json({{"error", "Command " + name + " not allowed by ACL"}}));
  EXPECT_EQ(answer(kStartPage, R"({"cmd":"echo|missing"})"),
            json({{"error", "Command echo|missing not found"}}));
  EXPECT_TRUE(seen->empty());
}

TEST_F(BridgeMessageTest, NothingReachesTheComponentUnlessReadAndGranted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kServicePage, R"({"cmd":"echo|say","args":{"from":"the service"}})"},
      {kStartPage, nestedRequest(100000)},
      {kStartPage, R"({"cmd":"echo|say","args":{"a":1,"a":2}})"},
      {kStartPage, R"({"cmd":"echo|say","args":{}} trailing)"},
      {kStartPage, requestOfSize(kMaxBridgeMessageBytes + 1)},
  };
  for (const auto& [page, message] : cases) {
    SCOPED_TRACE(message.substr(0, 80));
    const json reply = answer(page, message);
    ASSERT_TRUE(reply.contains("error")) << reply.dump();
    EXPECT_EQ(reply.size(), 1u);
  }
  EXPECT_TRUE(seen->empty());
  EXPECT_EQ(answer(kServicePage, R"({"cmd":"echo|say"})"),
            json({{"error", "Command echo|say not allowed by ACL"}}));
}

}  // namespace
}  // namespace corvelle::shell

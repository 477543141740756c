// Checks the start page's source for what the window and the service's application rely on: the
// notice's texts and identifiers, the colours of both schemes, the icon and the inline,
// offline-safe make-up. The markup is read loosely, by tag and rule, so that formatting may change.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Binary mode keeps the line endings as stored, which the line-ending test depends on. A missing
// file gives an empty string, and SetUp stops on that.
std::string readStartPage() {
  std::ifstream in(CORVELLE_START_PAGE_SOURCE, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << CORVELLE_START_PAGE_SOURCE;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Line breaks count as white space, so a value spread over several lines compares equal to its
// one-line form. The ends are not trimmed: a run there becomes one space.
std::string collapseSpace(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// The text between the first `open` at or after `from` and the matching `close`, without them.
std::string between(const std::string& text, const std::string& open, const std::string& close,
                    size_t from = 0) {
  // The result is empty both when a marker is missing and when nothing stands between the two, so
  // tests that need the text assert that it isn't empty.
  const size_t start = text.find(open, from);
  if (start == std::string::npos) {
    return {};
  }
  // Takes the first `close` after the opening marker; nested pairs are not counted.
  const size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) {
    return {};
  }
  return text.substr(start + open.size(), end - start - open.size());
}

// The range of the brace block that opens at the first "{" at or after `from`, braces included.
std::pair<size_t, size_t> braceBlock(const std::string& text, size_t from) {
  // Without an opening brace `open` is npos, the loop doesn't run, and the npos pair is returned
  // as for an unclosed block.
  const size_t open = text.find('{', from);
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    // The loop starts on the brace itself, so the depth is 1 after the first step and returns to 0
    // only at its partner: "{a{b}c}" goes 1, 2, 1, 0. The returned end is one past that brace.
    depth += text[i] == '{' ? 1 : text[i] == '}' ? -1 : 0;
    if (depth == 0) {
      return {open, i + 1};
    }
  }
  return {std::string::npos, std::string::npos};
}

// The start tag that carries `attribute`, e.g. R"(id="offline")".
std::string tagWith(const std::string& html, const std::string& attribute) {
  // Works on the first occurrence of the text and widens it to the nearest "<" before and ">"
  // after. A search at "<" itself also matches, so callers may pass the start of a tag, such as
  // "<svg".
  const size_t at = html.find(attribute);
  if (at == std::string::npos) {
    return {};
  }
  const size_t start = html.rfind('<', at);
  const size_t end = html.find('>', at);
  return html.substr(start, end - start + 1);
}

// The declarations of the first CSS rule whose selector is exactly `selector`, within `css`.
std::map<std::string, std::string> declarations(const std::string& css,
                                                const std::string& selector) {
  std::map<std::string, std::string> found;
  // Neither group admits a brace, so only innermost rules match. A rule inside an @media block
  // would thus look like a top-level one, which is why SetUp cuts the dark block out first.
  const std::regex rule(R"(\s*([^{}]+?)\s*\{([^{}]*)\})");
  for (std::sregex_iterator it(css.begin(), css.end(), rule), end; it != end; ++it) {
    // The whole selector text is compared, so a list such as "html, body" must be asked for
    // exactly as the page writes it.
    if ((*it)[1].str() != selector) {
      continue;
    }
    const std::string body = (*it)[2].str();
    // A value ends at a semicolon or at the end of the block, so the last declaration needs no
    // semicolon.
    const std::regex declaration(R"(\s*([-\w]+)\s*:\s*([^;]+?)\s*(;|$))");
    for (std::sregex_iterator d(body.begin(), body.end(), declaration); d != end; ++d) {
      // If a property is given twice the later value replaces the earlier one, as it does in CSS.
      found[(*d)[1].str()] = collapseSpace((*d)[2].str());
    }
    break;
  }
  return found;
}

// The value of a declaration, or "(missing)".
std::string valueOf(const std::map<std::string, std::string>& rule, const std::string& property) {
  const auto found = rule.find(property);
  return found == rule.end() ? "(missing)" : found->second;
}

// Reads the page anew for each test and splits it into the pieces the tests look at. When an
// assertion in SetUp fails, the test body is not run, so tests can rely on both style sheet parts
// being there.
class StartPage : public testing::Test {
 protected:
  void SetUp() override {
    html = readStartPage();
    ASSERT_FALSE(html.empty());
    style = between(html, "<style>", "</style>");
    // Split the style sheet into the dark-scheme block and everything else.
    const size_t dark = style.find("@media (prefers-color-scheme: dark)");
    ASSERT_NE(dark, std::string::npos);
    const auto [open, close] = braceBlock(style, dark);
    ASSERT_NE(close, std::string::npos);
    // Drops both braces. With `open` at 10 and `close` at 20, the closing brace is at 19 and the 8
    // characters from 11 to 18 remain.
    darkCss = style.substr(open + 1, close - open - 2);
    // Joins what stands before and after the dark block, so looking up ":root" here can't return
    // the dark colours.
    lightCss = style.substr(0, dark) + style.substr(close);
    script = between(html, "<script>", "</script>");
    body = between(html, "<body>", "</body>");
  }

  std::string html;
  std::string style;
  std::string lightCss;
  std::string darkCss;
  std::string script;
  std::string body;
};

TEST_F(StartPage, EveryLineEndsInCrLf) {
  // The next line subtracts 2 from an unsigned size, which would wrap round on a shorter page.
  ASSERT_GE(html.size(), 2u);
  EXPECT_EQ(html.substr(html.size() - 2), "\r\n");
  // Checks both directions, since a lone line feed and a lone carriage return are separate errors.
  // The assertions stop at the first one and spare a report for each line.
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '\n') {
      ASSERT_TRUE(i > 0 && html[i - 1] == '\r') << "bare line feed at byte " << i;
    }
    if (html[i] == '\r') {
      ASSERT_TRUE(i + 1 < html.size() && html[i + 1] == '\n') << "bare carriage return at " << i;
    }
  }
}

TEST_F(StartPage, DeclaresLanguageCharsetViewportAndTitle) {
  // rfind with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\r\n", 0), 0u);
  EXPECT_NE(tagWith(html, "<html").find(R"(lang="en")"), std::string::npos);
  EXPECT_NE(html.find(R"(<meta charset="UTF-8">)"), std::string::npos);
  EXPECT_NE(html.find(R"(<meta name="viewport" content="width=device-width, initial-scale=1">)"),
            std::string::npos);
  EXPECT_EQ(between(html, "<title>", "</title>"), "Corvelle");
}

TEST_F(StartPage, NoticeHoldsMarkHeadingParagraphAndButtonInOrder) {
  const std::string main = between(body, "<main>", "</main>");
  ASSERT_FALSE(main.empty());
  const std::string notice = tagWith(main, R"(id="offline")");
  // The notice must start out hidden. Asking for white space before the word keeps "aria-hidden"
  // from passing as the plain attribute.
  EXPECT_TRUE(std::regex_search(notice, std::regex(R"(\shidden[\s>])"))) << notice;

  const std::vector<std::string> inOrder = {
      R"(id="offline")",
      R"(aria-hidden="true")",
      "<svg",
      "<h1>Corvelle needs a connection to open</h1>",
      "<p>Your books are safe in your account. Corvelle opens as soon as you're back online.</p>",
      "Try again</button>",
  };
  // `at` moves past each piece found, so a piece that exists only earlier in the markup counts as
  // missing.
  size_t at = 0;
  for (const std::string& piece : inOrder) {
    const size_t found = main.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
    at = found + piece.size();
  }

  const std::string mark = tagWith(main, R"(aria-hidden="true")");
  EXPECT_NE(mark.find(R"(class="mark")"), std::string::npos) << mark;
  const std::string button = tagWith(main, R"(id="retry")");
  EXPECT_EQ(button.rfind("<button", 0), 0u) << button;
  EXPECT_NE(button.find(R"(type="button")"), std::string::npos) << button;
}

TEST_F(StartPage, IconIsTheLightningBolt) {
  const std::string svg = tagWith(body, "<svg");
  EXPECT_NE(svg.find(R"(width="22")"), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"(height="22")"), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"(viewBox="0 0 24 24")"), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"(fill="#f2f2f2")"), std::string::npos) << svg;
  // The complete start tag serves as the opening marker, so `inside` is exactly the icon's
  // content, and extra white space or a second shape would fail the comparison.
  const std::string inside = between(body, svg, "</svg>");
  EXPECT_EQ(inside, R"(<path d="M13.5 2 5 13.5h6L9.5 22 19 9.5h-6.2L13.5 2Z"/>)");
}

TEST_F(StartPage, ColoursForBothSchemes) {
  const std::map<std::string, std::string> light = declarations(lightCss, ":root");
  EXPECT_EQ(valueOf(light, "color-scheme"), "light dark");
  const std::map<std::string, std::string> expectedLight = {
      {"--bg", "#f1f1f1"},     {"--ink", "#1c1c1c"},       {"--muted", "#6b6b6b"},
      {"--accent", "#1a6fd4"}, {"--on-accent", "#ffffff"},
  };
  const std::map<std::string, std::string> expectedDark = {
      {"--bg", "#141414"},     {"--ink", "#ededed"},       {"--muted", "#9a9a9a"},
      {"--accent", "#5aa2ff"}, {"--on-accent", "#0b1220"},
  };
  // Read from the dark block alone. The size check below, together with the values, shows that the
  // rule declares these five properties and no others.
  const std::map<std::string, std::string> dark = declarations(darkCss, ":root");
  for (const auto& [name, value] : expectedLight) {
    EXPECT_EQ(valueOf(light, name), value) << name;
  }
  for (const auto& [name, value] : expectedDark) {
    EXPECT_EQ(valueOf(dark, name), value) << name;
  }
  // Only the custom properties change with the scheme; the mark keeps its dark square.
  EXPECT_EQ(dark.size(), expectedDark.size());
  EXPECT_EQ(darkCss.find(".mark"), std::string::npos);
}

// A missing rule gives an empty map, so each of its properties is reported as "(missing)" and the
// remaining checks still run.
TEST_F(StartPage, LayoutRules) {
  const auto page = declarations(lightCss, "html, body");
  EXPECT_EQ(valueOf(page, "height"), "100%");
  EXPECT_EQ(valueOf(page, "margin"), "0");
  EXPECT_EQ(valueOf(page, "background"), "var(--bg)");
  EXPECT_EQ(valueOf(page, "color"), "var(--ink)");
  EXPECT_EQ(valueOf(page, "font"),
            R"(15px/1.5 -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif)");

  const auto main = declarations(lightCss, "main");
  EXPECT_EQ(valueOf(main, "display"), "grid");
  EXPECT_EQ(valueOf(main, "place-items"), "center");
  EXPECT_EQ(valueOf(main, "height"), "100%");
  EXPECT_EQ(valueOf(main, "text-align"), "center");
  EXPECT_EQ(valueOf(main, "padding"), "0 24px");

  const auto mark = declarations(lightCss, ".mark");
  EXPECT_EQ(valueOf(mark, "width"), "44px");
  EXPECT_EQ(valueOf(mark, "height"), "44px");
  EXPECT_EQ(valueOf(mark, "border-radius"), "12px");
  EXPECT_EQ(valueOf(mark, "background"), "#1c1c1c");
  EXPECT_EQ(valueOf(mark, "place-items"), "center");
  EXPECT_EQ(valueOf(mark, "margin"), "0 auto 20px");

  const auto heading = declarations(lightCss, "h1");
  EXPECT_EQ(valueOf(heading, "font-size"), "17px");
  EXPECT_EQ(valueOf(heading, "font-weight"), "600");
  EXPECT_EQ(valueOf(heading, "margin"), "0");

  const auto paragraph = declarations(lightCss, "p");
  EXPECT_EQ(valueOf(paragraph, "color"), "var(--muted)");
  EXPECT_EQ(valueOf(paragraph, "margin"), "6px 0 20px");
  EXPECT_EQ(valueOf(paragraph, "max-width"), "22rem");

  const auto button = declarations(lightCss, "button");
  EXPECT_EQ(valueOf(button, "font"), "inherit");
  // The font shorthand also sets the weight, so 600 takes effect only where font-weight follows it
  // in the rule.
  EXPECT_EQ(valueOf(button, "font-weight"), "600");
  EXPECT_EQ(valueOf(button, "color"), "var(--on-accent)");
  EXPECT_EQ(valueOf(button, "background"), "var(--accent)");
  EXPECT_EQ(valueOf(button, "border"), "0");
  EXPECT_EQ(valueOf(button, "border-radius"), "999px");
  EXPECT_EQ(valueOf(button, "padding"), "8px 18px");
  EXPECT_EQ(valueOf(button, "cursor"), "pointer");

  // A display value set by another rule would otherwise outweigh the browser's own style for the
  // hidden attribute, and the element would show.
  EXPECT_EQ(valueOf(declarations(lightCss, "[hidden]"), "display"), "none !important");
}

TEST_F(StartPage, LoadsNothingFromOutside) {
  // The page must render without a connection: no linked style, script, font or image.
  for (const std::string forbidden : {"<link", "src=", "href=", "@import", "url(", "@font-face"}) {
    EXPECT_EQ(html.find(forbidden), std::string::npos) << forbidden;
  }
  // A space after the tag name means the script tag has attributes. Collapsing white space first
  // also catches an attribute on the next line.
  EXPECT_EQ(collapseSpace(html).find("<script "), std::string::npos);
}

TEST_F(StartPage, ScriptOpensTheMarkersAddressOrItsOwnCopy) {
  ASSERT_FALSE(script.empty());
  // The first and the last match being the same means there is one such tag; the check above has
  // ruled out none.
  EXPECT_EQ(html.find("<script>"), html.rfind("<script>")) << "one inline script";
  // The script runs when the parser reaches the end of the body, after the notice exists.
  EXPECT_TRUE(std::regex_match(between(body, "</main>", "<script>"), std::regex(R"(\s*)")));
  // The script is not run; these checks only look for the names and calls it has to contain.
  EXPECT_NE(script.find("window.__CORVELLE_DESKTOP__"), std::string::npos);
  EXPECT_NE(script.find(".appUrl"), std::string::npos);
  // The source holds the release address, the same text that expectedStartPage in the asset tests
  // replaces with the configured origin. Changing one means changing the other.
  EXPECT_NE(script.find(R"("https://corvelle.app/app")"), std::string::npos);
  EXPECT_NE(script.find("location.replace("), std::string::npos);
  EXPECT_NE(script.find("navigator.onLine"), std::string::npos);
  EXPECT_NE(script.find(R"(addEventListener("online")"), std::string::npos);
  EXPECT_NE(script.find(R"(getElementById("retry"))"), std::string::npos);
  EXPECT_NE(script.find(R"(getElementById("offline"))"), std::string::npos);
}

}  // namespace

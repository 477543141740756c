/*
 * Edits the text of a mimeapps.list in memory and never touches the disk. Each public function
 * splits the text into lines, matches entries of one scheme in the default group, and either
 * rebuilds the text from those lines or answers a question about it. Lines that don't match are
 * copied with their own endings, which is what keeps the rest of the file byte for byte. The
 * adding and asking functions check that the text is well formed; the removing one does not.
 */
#include "platform/link_scheme/mimeapps.h"

#include <vector>

#include "platform/link_scheme/key_file_lines.h"

namespace corvelle::link_scheme {
namespace {

constexpr std::string_view kDefaults = "Default Applications";

bool isSchemeDefault(const KeyFileLine& line, std::string_view key) {
  return line.kind == KeyFileLine::Kind::kEntry && line.group == kDefaults && line.key == key;
}

// Empty pieces are dropped, so "a.desktop;;b.desktop;" gives two ids. The ids are views into
// `value`, whose text must outlive them.
std::vector<std::string_view> handlerList(std::string_view value) {
  std::vector<std::string_view> ids;
  while (!value.empty()) {
    const auto cut = value.find(';');
    if (auto id = value.substr(0, cut); !id.empty()) {
      ids.push_back(id);
    }
    if (cut == std::string_view::npos) {
      break;
    }
    value.remove_prefix(cut + 1);
  }
  return ids;
}

void appendLine(std::string& out, const KeyFileLine& line) {
  out.append(line.text);
  out.append(line.ending);
}

}  // namespace

std::string schemeHandlerKey(std::string_view scheme) {
  return "x-scheme-handler/" + std::string(scheme);
}

Result<std::string> withDefaultHandler(std::string_view text, std::string_view scheme,
                                       std::string_view desktopId) {
  const auto lines = splitKeyFileLines(text);
  if (!isWellFormed(lines)) {
    return makeError(
        "mimeapps.list is not a valid key file; GIO ignores it, so it is left as it is");
  }
  const auto key = schemeHandlerKey(scheme);
  const auto eol = lineEndingOf(lines);
  const std::string ours = key + "=" + std::string(desktopId);

  // Where the line goes when the scheme has none yet: after the last entry of the last
  // [Default Applications] group, or after its header when it is empty.
  std::size_t insertAfter = lines.size();
  // This pass must finish before any output is built: whether a line is inserted after the group
  // depends on no later line already naming the scheme.
  bool replaced = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (isSchemeDefault(lines[i], key)) {
      replaced = true;
    }
    if (lines[i].group == kDefaults && (lines[i].kind == KeyFileLine::Kind::kGroup ||
                                        lines[i].kind == KeyFileLine::Kind::kEntry)) {
      insertAfter = i;
    }
  }

  std::string out;
  out.reserve(text.size() + ours.size() + 32);
  bool written = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (isSchemeDefault(lines[i], key)) {
      if (!written) {
        out.append(ours);
        out.append(lines[i].ending);
        written = true;
      }
      continue;
    }
    appendLine(out, lines[i]);
    if (!replaced && i == insertAfter) {
      // A last line without an ending gets one first, otherwise our entry would be glued onto it.
      if (lines[i].ending.empty()) {
        out.append(eol);
      }
      out.append(ours);
      out.append(lines[i].ending.empty() ? eol : lines[i].ending);
      written = true;
    }
  }
  // Nothing was replaced or inserted, so the group does not exist and is added at the end.
  // `lines.back()` is read below only when `out` holds text, which means there was at least one
  // line.
  if (!written) {
    if (!out.empty() && out.back() != '\n') {
      out.append(eol);
    }
    if (!out.empty() && lines.back().kind != KeyFileLine::Kind::kBlank) {
      out.append(eol);
    }
    out.append("[");
    out.append(kDefaults);
    out.append("]");
    out.append(eol);
    out.append(ours);
    out.append(eol);
  }
  return out;
}

std::string withoutDefaultHandler(std::string_view text, std::string_view scheme,
                                  std::string_view desktopId) {
  const auto lines = splitKeyFileLines(text);
  const auto key = schemeHandlerKey(scheme);
  std::string out;
  out.reserve(text.size());
  for (const auto& line : lines) {
    if (!isSchemeDefault(line, key)) {
      appendLine(out, line);
      continue;
    }
    const auto ids = handlerList(line.value);
    std::string others;
    bool ours = false;
    for (auto id : ids) {
      if (id == desktopId) {
        ours = true;
      } else {
        others.append(id);
        others.push_back(';');
      }
    }
    if (!ours) {
      appendLine(out, line);
    } else if (!others.empty()) {
      // Keeps the line's own style: removing b from "a;b" leaves "a", and from "a;b;" leaves "a;".
      if (!line.value.ends_with(';')) {
        others.pop_back();
      }
      // Cutting the value's length off the end of the text keeps the key and the spacing before
      // the value as the user wrote them.
      out.append(line.text.substr(0, line.text.size() - line.value.size()));
      out.append(others);
      out.append(line.ending);
    }
  }
  return out;
}

bool isDefaultHandler(std::string_view text, std::string_view scheme, std::string_view desktopId) {
  const auto lines = splitKeyFileLines(text);
  if (!isWellFormed(lines)) {
    return false;
  }
  const auto* entry = findEntry(lines, kDefaults, schemeHandlerKey(scheme));
  if (entry == nullptr) {
    return false;
  }
  const auto ids = handlerList(entry->value);
  return !ids.empty() && ids.front() == desktopId;
}

}  // namespace corvelle::link_scheme

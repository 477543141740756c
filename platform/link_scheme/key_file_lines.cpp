/*
 * Cuts a key file into classified lines and answers questions about them. The lines are views, so
 * the text they came from must outlive them, and joining each line's text and ending in order
 * gives back the input. One pass carries the current group from its header to the lines below it;
 * the searches then work on the finished list alone.
 */
#include "platform/link_scheme/key_file_lines.h"

namespace corvelle::link_scheme {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimFront(std::string_view text) {
  while (!text.empty() && (isBlank(text.front()) || text.front() == '\v' || text.front() == '\f')) {
    text.remove_prefix(1);
  }
  return text;
}

std::string_view trimBack(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// "[name]" with nothing but blanks after the closing bracket, and a name a reader accepts.
bool parseGroup(std::string_view line, std::string_view& name) {
  if (line.empty() || line.front() != '[') {
    return false;
  }
  const auto close = line.find(']');
  // The first "]" closes the name, so "[a]b]" is no header: "b]" remains after it.
  if (close == std::string_view::npos || !trimBack(line.substr(close + 1)).empty()) {
    return false;
  }
  name = line.substr(1, close - 1);
  if (name.empty()) {
    return false;
  }
  for (char c : name) {
    if (c == '[' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<KeyFileLine> splitKeyFileLines(std::string_view text) {
  std::vector<KeyFileLine> lines;
  std::string_view group;
  while (!text.empty()) {
    KeyFileLine line;
    const auto newline = text.find('\n');
    std::string_view body = text.substr(0, newline);
    if (newline == std::string_view::npos) {
      text = {};
    } else {
      const bool crlf = !body.empty() && body.back() == '\r';
      if (crlf) {
        body.remove_suffix(1);
      }
      // `body` has already lost its "\r", so its size marks where the ending starts. For "a=b\r\n"
      // that is position 3 with two characters, and the next line starts at 5.
      line.ending = text.substr(body.size(), crlf ? 2 : 1);
      text.remove_prefix(newline + 1);
    }
    line.text = body;

    const auto content = trimFront(body);
    std::string_view name;
    // The order decides: "[a=b]" is tried as a header before its "=" is looked at. A line that
    // fits no branch keeps the default kind, kInvalid.
    if (content.empty()) {
      line.kind = KeyFileLine::Kind::kBlank;
    } else if (content.front() == '#') {
      line.kind = KeyFileLine::Kind::kComment;
    } else if (parseGroup(content, name)) {
      line.kind = KeyFileLine::Kind::kGroup;
      // Only an accepted header changes the group; after a malformed one, lines still count to the
      // group before it.
      group = name;
    } else if (const auto equals = content.find('=');
               equals != std::string_view::npos && equals > 0 && !group.empty()) {
      line.kind = KeyFileLine::Kind::kEntry;
      line.key = trimBack(content.substr(0, equals));
      // "k = v " gives the key "k" and the value "v " with its trailing blank.
      line.value = trimFront(content.substr(equals + 1));
    }
    line.group = group;
    lines.push_back(line);
  }
  return lines;
}

bool isWellFormed(const std::vector<KeyFileLine>& lines) {
  for (const auto& line : lines) {
    if (line.kind == KeyFileLine::Kind::kInvalid) {
      return false;
    }
  }
  // An empty text has no lines and so counts as well formed.
  return true;
}

const KeyFileLine* findEntry(const std::vector<KeyFileLine>& lines, std::string_view group,
                             std::string_view key) {
  // The result points into `lines` and is valid only while that vector is unchanged; it stays null
  // when the key does not occur.
  const KeyFileLine* found = nullptr;
  for (const auto& line : lines) {
    if (line.kind == KeyFileLine::Kind::kEntry && line.group == group && line.key == key) {
      found = &line;
    }
  }
  return found;
}

std::string_view lineEndingOf(const std::vector<KeyFileLine>& lines) {
  for (const auto& line : lines) {
    if (!line.ending.empty()) {
      // In a text with mixed endings the first one found decides.
      return line.ending;
    }
  }
  return "\n";
}

}  // namespace corvelle::link_scheme

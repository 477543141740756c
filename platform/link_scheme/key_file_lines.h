// A line-by-line view of a desktop key file (desktop entries, mimeapps.list) that keeps every byte,
// so that an edit can change one line and write all the others back exactly as they were. Lines
// are classified the way GLib's key-file reader, which every GIO program uses, reads them.
#pragma once

#include <string_view>
#include <vector>

namespace corvelle::link_scheme {

struct KeyFileLine {
  enum class Kind { kBlank, kComment, kGroup, kEntry, kInvalid };

  Kind kind = Kind::kInvalid;
  std::string_view text;    // the line without its end
  std::string_view ending;  // "\n", "\r\n", or empty for a last line without one
  std::string_view group;   // the group the line is in (for kGroup, its own name)
  std::string_view key;     // kEntry: the key, surrounding blanks left out
  std::string_view value;   // kEntry: the raw value, blanks after "=" left out, trailing ones kept
};

// The lines of `text`, views into it. An entry before the first group is kInvalid, as is any
// line that is neither blank, a comment, a group header nor "key=value".
std::vector<KeyFileLine> splitKeyFileLines(std::string_view text);

// Whether a key-file reader accepts the whole text; GIO ignores a file it cannot read entirely.
bool isWellFormed(const std::vector<KeyFileLine>& lines);

// The value of `key` in `group` as a reader sees it: the last one wins, across repeated groups.
const KeyFileLine* findEntry(const std::vector<KeyFileLine>& lines, std::string_view group,
                             std::string_view key);

// The line end a new line should get: the one the text already uses, "\n" for a new text.
std::string_view lineEndingOf(const std::vector<KeyFileLine>& lines);

}  // namespace corvelle::link_scheme

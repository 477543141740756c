/*
 * Converts window records between JSON text and a WindowStateMap, with kFields as the one list of
 * keys that both directions follow. Reading feeds parser events to WindowStateReader, which tracks
 * its place in the text and stops the parse by returning false, leaving a message behind.
 * runReader turns the outcome into a Result, for text in memory as well as for files. A file
 * passes through ChunkedFileBuffer, whose flags are filled in during the parse and so are looked
 * at only afterwards.
 */
#include "platform/window_state/window_state_file.h"

#include <array>
#include <cstdint>
#include <exception>
#include <fstream>
#include <limits>
#include <optional>
#include <streambuf>
#include <system_error>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace corvelle::window_state {
namespace {

using Json = nlohmann::json;

// Ties a key to the member it fills. The type of the member pointer decides which values the
// reader accepts and how the writer prints them.
struct Field {
  std::string_view key;
  std::variant<uint32_t SavedWindowState::*, int32_t SavedWindowState::*, bool SavedWindowState::*>
      member;
};

// The record's keys in file order.
constexpr std::array<Field, 10> kFields = {{
    {"width", &SavedWindowState::width},
    {"height", &SavedWindowState::height},
    {"x", &SavedWindowState::x},
    {"y", &SavedWindowState::y},
    {"prev_x", &SavedWindowState::prevX},
    {"prev_y", &SavedWindowState::prevY},
    {"maximized", &SavedWindowState::maximized},
    {"visible", &SavedWindowState::visible},
    {"decorated", &SavedWindowState::decorated},
    {"fullscreen", &SavedWindowState::fullscreen},
}};
// Bit i stands for kFields[i]: ten keys give (1 << 10) - 1 = 1023, bits 0 to 9. The shift limits
// the list to 31 keys in a uint32_t.
constexpr uint32_t kAllFieldsSeen = (1u << kFields.size()) - 1;

std::optional<std::size_t> fieldIndex(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].key == key) {
      return i;
    }
  }
  return std::nullopt;
}

// One scalar as the parser reports it.
struct Scalar {
  enum class Kind { null, boolean, integer, floating, string, binary };
  Kind kind = Kind::null;
  bool boolean = false;
  // Integers arrive signed (negative) or unsigned (non-negative); both fit in this pair.
  bool negative = false;
  uint64_t magnitude = 0;
  // Set only by number_integer; for a number from number_unsigned it stays 0, so it is read only
  // when negative is true.
  int64_t signedValue = 0;
};

// Compares on the side the sign calls for, so signed and unsigned values do not mix. For uint32_t
// the minimum is 0 and -1 fails; for int32_t 2147483647 passes and 2147483648 does not.
template <typename T>
bool integerFits(const Scalar& value) {
  if (value.negative) {
    return value.signedValue >= static_cast<int64_t>(std::numeric_limits<T>::min());
  }
  return value.magnitude <= static_cast<uint64_t>(std::numeric_limits<T>::max());
}

// Walks the parser's events with a small state machine instead of building a document, so the
// reading rules are checked as the text streams in and unknown members cost nothing to skip.
class WindowStateReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar({}); }
  bool boolean(bool value) {
    Scalar s;
    s.kind = Scalar::Kind::boolean;
    s.boolean = value;
    return scalar(s);
  }
  bool number_integer(number_integer_t value) {
    Scalar s;
    s.kind = Scalar::Kind::integer;
    s.negative = value < 0;
    s.signedValue = value;
    s.magnitude = value < 0 ? 0 : static_cast<uint64_t>(value);
    return scalar(s);
  }
  bool number_unsigned(number_unsigned_t value) {
    Scalar s;
    s.kind = Scalar::Kind::integer;
    s.magnitude = value;
    return scalar(s);
  }
  // The value is dropped because no field takes a fraction: 800.0 is refused for "width". The
  // library also reports integers too large for 64 bits here, so they are refused the same way.
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) {
    Scalar s;
    s.kind = Scalar::Kind::floating;
    return scalar(s);
  }
  bool string(string_t& /*value*/) {
    Scalar s;
    s.kind = Scalar::Kind::string;
    return scalar(s);
  }
  bool binary(binary_t& /*value*/) {
    Scalar s;
    s.kind = Scalar::Kind::binary;
    return scalar(s);
  }

  bool start_object(std::size_t /*size*/) {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    switch (level_) {
      case Level::outside:
        level_ = Level::table;
        return true;
      case Level::table:
        level_ = Level::window;
        // A fresh record and an empty mask, so nothing carries over from the window before. field_
        // needs no reset, since a key comes before any value in an object.
        record_ = SavedWindowState{};
        seen_ = 0;
        return true;
      case Level::window:
        return startContainerInWindow("an object");
    }
    return fail("unexpected object");
  }

  bool start_array(std::size_t /*size*/) {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    switch (level_) {
      case Level::outside:
        return fail("the file does not hold an object");
      case Level::table:
        return fail("the value for window \"" + label_ + "\" is not an object");
      case Level::window:
        return startContainerInWindow("an array");
    }
    return fail("unexpected array");
  }

  bool end_object() {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    if (level_ == Level::window) {
      // The first missing key in file order is named. With only "height" absent seen_ is 1021, so
      // bit 0 passes and bit 1 is reported.
      if (seen_ != kAllFieldsSeen) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
          if ((seen_ & (1u << i)) == 0) {
            return fail("window \"" + label_ + "\" lacks \"" + std::string(kFields[i].key) + "\"");
          }
        }
      }
      // Overwrites the whole record when the label came earlier; emplace would keep the older one.
      entries_.insert_or_assign(label_, record_);
      level_ = Level::table;
      return true;
    }
    level_ = Level::outside;
    return true;
  }

  bool end_array() {
    // Arrays are only ever opened inside a skipped member.
    if (skipDepth_ == 0) {
      return fail("unexpected end of an array");
    }
    --skipDepth_;
    return true;
  }

  bool key(string_t& name) {
    if (skipDepth_ > 0) {
      return true;
    }
    if (level_ == Level::table) {
      label_ = std::move(name);
      return true;
    }
    // An empty field_ tells scalar() and startContainerInWindow() to drop the value that follows.
    field_ = fieldIndex(name);
    if (field_) {
      const uint32_t bit = 1u << *field_;
      if ((seen_ & bit) != 0) {
        return fail("window \"" + label_ + "\" has \"" + name + "\" twice");
      }
      seen_ |= bit;
    }
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                   const nlohmann::detail::exception& failure) {
    if (!error_) {
      error_ = failure.what();
    }
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }
  WindowStateMap takeEntries() { return std::move(entries_); }

 private:
  enum class Level { outside, table, window };

  // False is how a callback tells sax_parse to stop, so callers return this result directly.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // The known fields are all scalars, so a container is an error there. Under an unknown key,
  // skipping starts at depth 1 for the container just opened: the value [{}] takes skipDepth_
  // through 1, 2, 1 and back to 0.
  bool startContainerInWindow(const char* what) {
    if (field_) {
      return wrongType(what);
    }
    skipDepth_ = 1;
    return true;
  }

  bool wrongType(std::string_view found) {
    return fail("window \"" + label_ + "\": \"" + std::string(kFields[*field_].key) + "\" holds " +
                std::string(found) + " of the wrong type or range");
  }

  bool scalar(const Scalar& value) {
    if (skipDepth_ > 0) {
      return true;
    }
    if (level_ == Level::outside) {
      return fail("the file does not hold an object");
    }
    if (level_ == Level::table) {
      return fail("the value for window \"" + label_ + "\" is not an object");
    }
    if (!field_) {
      return true;  // an unknown key's value
    }
    return std::visit([&](auto member) { return assign(member, value); }, kFields[*field_].member);
  }

  // Overload resolution prefers this function to the template for bool members, so the number 1 is
  // not taken as true.
  bool assign(bool SavedWindowState::*member, const Scalar& value) {
    if (value.kind != Scalar::Kind::boolean) {
      return wrongType("a value");
    }
    record_.*member = value.boolean;
    return true;
  }

  template <typename T>
  bool assign(T SavedWindowState::*member, const Scalar& value) {
    if (value.kind != Scalar::Kind::integer || !integerFits<T>(value)) {
      return wrongType("a value");
    }
    // integerFits has passed, so neither cast changes the number. A negative value gets this far
    // only for int32_t, as none fits uint32_t.
    record_.*member =
        value.negative ? static_cast<T>(value.signedValue) : static_cast<T>(value.magnitude);
    return true;
  }

  WindowStateMap entries_;
  Level level_ = Level::outside;
  std::size_t skipDepth_ = 0;  // > 0 while inside the value of an unknown key
  std::string label_;
  SavedWindowState record_;
  uint32_t seen_ = 0;
  std::optional<std::size_t> field_;
  std::optional<std::string> error_;
};

// The JSON library would skip a UTF-8 byte-order mark silently; the file is refused instead, as
// it is for anything else in front of the value that is not white space.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kByteOrderMarkError = "a byte-order mark precedes the JSON text";

template <typename Input>
Result<WindowStateMap> runReader(Input&& input) {
  WindowStateReader reader;
  bool parsed = false;
  // Syntax errors come back through parse_error; the catch is for exceptions thrown while reading
  // or storing, such as a failed allocation.
  try {
    // strict: nothing but white space may follow the value.
    parsed = Json::sax_parse(std::forward<Input>(input), &reader, Json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& failure) {
    return makeError(std::string("window-state text unreadable: ") + failure.what());
  }
  if (!parsed) {
    return makeError(reader.error().value_or("window-state text refused"));
  }
  return reader.takeEntries();
}

// Hands the parser the file kReadBufferSize bytes at a time and remembers whether a read failed,
// which a plain file buffer would report as an ordinary end of file.
class ChunkedFileBuffer : public std::streambuf {
 public:
  explicit ChunkedFileBuffer(const std::filesystem::path& path) {
    file_.rdbuf()->pubsetbuf(nullptr, 0);  // our buffer is the only one
    file_.open(path, std::ios::binary);
  }

  bool isOpen() const { return file_.is_open(); }
  bool readFailed() const { return readFailed_; }
  bool startedWithByteOrderMark() const { return startedWithByteOrderMark_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) {
      return traits_type::to_int_type(*gptr());
    }
    // A short last read sets eofbit and failbit, so the next call stops here. A file of 10000
    // bytes gives chunks of 8192 and 1808 bytes, then the end.
    if (!file_.good()) {
      return traits_type::eof();
    }
    file_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    // badbit marks a failed read, while a short read at the end sets only eofbit and failbit. The
    // parser sees the text end in both cases, so the flag is what tells them apart.
    if (file_.bad()) {
      readFailed_ = true;
      return traits_type::eof();
    }
    const auto count = file_.gcount();
    if (count <= 0) {
      return traits_type::eof();
    }
    // read() comes up short only at the end of the file or on failure, so the three bytes of the
    // mark are not split over two chunks.
    if (firstChunk_) {
      firstChunk_ = false;
      startedWithByteOrderMark_ = std::string_view(buffer_.data(), static_cast<std::size_t>(count))
                                      .starts_with(kByteOrderMark);
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::ifstream file_;
  std::array<char, kReadBufferSize> buffer_{};
  bool readFailed_ = false;
  bool firstChunk_ = true;
  bool startedWithByteOrderMark_ = false;
};

void appendJsonString(std::string& out, const std::string& text) {
  // Invalid UTF-8 in a label becomes U+FFFD instead of an exception.
  out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Result<WindowStateMap> parseWindowStateText(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) {
    return makeError(std::string(kByteOrderMarkError));
  }
  return runReader(text);
}

Result<WindowStateMap> readWindowStateFile(const std::filesystem::path& path) {
  std::error_code error;
  // Follows symbolic links, so a link to a regular file is accepted. A missing file is refused by
  // one of the two checks below, whether the library reports an error code or just the not_found
  // type.
  const auto status = std::filesystem::status(path, error);
  if (error) {
    return makeError("cannot look at " + path.string() + ": " + error.message());
  }
  // A folder or a pipe under the file's name would block or fail the read; refuse it up front.
  if (!std::filesystem::is_regular_file(status)) {
    return makeError(path.string() + " is not a regular file");
  }
  ChunkedFileBuffer buffer(path);
  if (!buffer.isOpen()) {
    return makeError("cannot open " + path.string());
  }
  std::istream stream(&buffer);
  auto entries = runReader(stream);
  // Checked before the parser's own verdict: a failed read looks like an early end of the text, so
  // entries would hold a misleading syntax error.
  if (buffer.readFailed()) {
    return makeError("reading " + path.string() + " failed");
  }
  // The parser skips the mark, so entries may hold a complete table here; the flag overrules it.
  if (buffer.startedWithByteOrderMark()) {
    return makeError(std::string(kByteOrderMarkError));
  }
  return entries;
}

std::string formatWindowStateText(const WindowStateMap& entries) {
  // The general path would put a blank line between the braces.
  if (entries.empty()) {
    return "{}";
  }
  std::string out;
  out.reserve(128);
  out += "{\n";
  bool firstWindow = true;
  for (const auto& entry : entries) {
    const auto& label = entry.first;
    const SavedWindowState& state = entry.second;
    if (!firstWindow) {
      out += ",\n";
    }
    firstWindow = false;
    out += "  ";
    appendJsonString(out, label);
    out += ": {\n";
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      out += "    \"";
      out += kFields[i].key;
      out += "\": ";
      std::visit(
          [&](auto member) {
            const auto value = state.*member;
            // value is declared const, so the test must name const bool. Compared with plain bool
            // it would never match, and flags would be written as 0 or 1, which the reader
            // refuses.
            if constexpr (std::is_same_v<decltype(value), const bool>) {
              out += value ? "true" : "false";
            } else {
              out += std::to_string(value);
            }
          },
          kFields[i].member);
      out += i + 1 < kFields.size() ? ",\n" : "\n";
    }
    out += "  }";
  }
  out += "\n}";
  return out;
}

}  // namespace corvelle::window_state

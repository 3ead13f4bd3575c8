/*
 * Keeps string values under string keys in one JSON file in a per-user folder, and seals each
 * value with a data protector before it is written. Every public call first locates (and creates)
 * the folder, then readStore parses the whole file into a sorted map through a SAX handler. save
 * and remove change that map, and writeStore seals any plain entries and replaces the file
 * atomically. No map outlives a call, so each call sees what is on disk at that moment. A
 * CountingIterator lets the handler report type errors with a line and column.
 */
#include "state_store.h"

#include "common/utf8.h"
#include "platform/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>

namespace qir::state {
namespace {

namespace fs = std::filesystem;

// Member name of the object that holds a sealed value: {"qir-sealed":"<sealed text>"}.
constexpr const char* kSealedMember = "qir-sealed";

// One stored value; sealed tells whether text must pass through the protector's unprotect before
// use. Plain entries come from save and from files that hold bare strings, and writeStore seals
// them before writing. The std::map keeps keys sorted, so the file lists them in key order.
struct Entry {
  bool sealed = false;
  std::string text;  // the value itself (plain) or the protector's sealed text
};
using Map = std::map<std::string, Entry>;

// Code points treated as white space: tab through carriage return, space, next line, no-break
// space and the listed Unicode spaces. A file made only of these reads as an empty store.
bool unicodeWhiteSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Requires valid UTF-8.
bool onlyWhiteSpace(std::string_view text) {
  char32_t cp;
  // i advances by the step decode returns, so the loop moves one code point at a time; an empty
  // text returns true.
  for (std::size_t i = 0; i < text.size();) {
    i += utf8::decode(text, i, cp);
    if (!unicodeWhiteSpace(cp)) return false;
  }
  return true;
}

// Input iterator for the JSON parser that records how far the parser has read, so errors the
// handler finds (a value of the wrong type) can name a line and column like the parser's own.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  // After each increment, consumed receives the offset from base, which is how many characters the
  // parser has stepped past. The end iterator is built with a null counter, so it never writes.
  CountingIterator(const char* p, std::size_t* consumed, const char* base) : p_(p), consumed_(consumed), base_(base) {}
  reference operator*() const { return *p_; }
  // Only prefix increment updates the count; the postfix form goes through it.
  CountingIterator& operator++() {
    ++p_;
    if (consumed_ != nullptr) *consumed_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator copy = *this;
    ++*this;
    return copy;
  }
  // Equality compares positions only, so the counting iterator equals the end iterator once both
  // point at the same character.
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
  bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

 private:
  const char* p_ = nullptr;
  std::size_t* consumed_ = nullptr;
  const char* base_ = nullptr;
};

// Reads one JSON object whose member values are strings or {"qir-sealed": string}; a later
// member with the same key replaces an earlier one.
class StoreReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // consumed is bound by reference to the counter the CountingIterator writes, so its value in
  // each callback is the parser's current offset. Entries go into map as they are read, so a
  // failed parse can leave it partly filled; readStore clears it.
  StoreReader(std::string_view text, const std::size_t& consumed, Map& map)
      : text_(text), consumed_(consumed), map_(map) {}

  const std::string& error() const { return error_; }

  // Any event other than a string, an object or a key fails with an "invalid type" message, and
  // returning false stops sax_parse.
  bool null() override { return wrongType("null"); }
  bool boolean(bool) override { return wrongType("boolean"); }
  // The parser reads one character past a number to find its end.
  bool number_integer(number_integer_t) override { return wrongType("number", true); }
  bool number_unsigned(number_unsigned_t) override { return wrongType("number", true); }
  bool number_float(number_float_t, const string_t&) override { return wrongType("number", true); }
  bool binary(binary_t&) override { return wrongType("binary data"); }
  bool start_array(std::size_t) override { return wrongType("sequence"); }
  bool end_array() override { return wrongType("sequence"); }

  // In Member a string is stored plain under the last key, replacing any earlier entry with that
  // key. In SealedValue it is held until the closing brace shows that the wrapper had nothing else
  // in it.
  bool string(string_t& value) override {
    switch (state_) {
      case State::Member:
        map_[key_] = Entry{false, value};
        return true;
      case State::SealedValue:
        sealed_ = value;
        state_ = State::SealedEnd;
        return true;
      default:
        return wrongType("string");
    }
  }

  // Example {"a":{"qir-sealed":"s"}}: Start to Member at the outer brace, key a, SealedKey at the
  // inner brace, key qir-sealed to SealedValue, the string to SealedEnd, the inner close back to
  // Member, the outer close to Done. An object nested any deeper fails.
  bool start_object(std::size_t) override {
    switch (state_) {
      case State::Start:
        state_ = State::Member;
        return true;
      case State::Member:
        state_ = State::SealedKey;
        return true;
      default:
        return wrongType("map");
    }
  }

  // Inside a wrapper the only key accepted is kSealedMember. A second key arrives in SealedEnd and
  // fails, and so does an empty wrapper, whose close comes in SealedKey.
  bool key(string_t& key) override {
    switch (state_) {
      case State::Member:
        key_ = key;
        return true;
      case State::SealedKey:
        if (key != kSealedMember) return wrongType("map");
        state_ = State::SealedValue;
        return true;
      default:
        return wrongType("map");
    }
  }

  // Closing a wrapper stores the sealed entry under key_ and returns to Member for the next
  // member.
  bool end_object() override {
    switch (state_) {
      case State::Member:
        state_ = State::Done;
        return true;
      case State::SealedEnd:
        map_[key_] = Entry{true, sealed_};
        state_ = State::Member;
        return true;
      default:
        return wrongType("map");
    }
  }

  // Syntax errors keep the parser's own message, which already names the position.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

 private:
  enum class State { Start, Member, SealedKey, SealedValue, SealedEnd, Done };

  // The column counts bytes, not code points: a newline resets it to 0 and every other byte adds
  // one, so it is the 1-based column of the last consumed character. For numbers, if the counter
  // stands after the brace of {"a":12} (8), that brace is not a number character, so end drops to
  // 7 and the column names the final digit.
  bool wrongType(const char* found, bool lookahead = false) {
    // The expected text depends only on whether the outer object has been opened yet.
    const char* expected = state_ == State::Start ? "a JSON object of entries" : "a string or a protected value";
    std::size_t end = std::min(consumed_, text_.size());
    if (lookahead && end > 0) {
      const char last = text_[end - 1];
      if (!(last >= '0' && last <= '9') && last != '.' && last != 'e' && last != 'E' && last != '+' && last != '-')
        --end;
    }
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    error_ = std::string("invalid type: ") + found + ", expected " + expected + " at line " + std::to_string(line) +
             ", column " + std::to_string(column);
    return false;
  }

  // A view: the text given to the constructor must outlive the reader.
  std::string_view text_;
  const std::size_t& consumed_;
  Map& map_;
  State state_ = State::Start;
  // key_ holds the latest member key; sealed_ holds wrapper text until end_object stores it.
  std::string key_;
  std::string sealed_;
  std::string error_;
};

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// Reads the store at `file` into `map`.
Result<void> readStore(const fs::path& file, Map& map) {
  // A failed existence check is treated the same as no file: an empty store.
  std::error_code ec;
  if (!fs::exists(file, ec) || ec) return {};  // nothing there: empty store

  auto read = platform::readWholeFile(file);
  if (!read) return read.error();
  const std::string& text = *read;
  // Invalid UTF-8 is rejected before anything else, which also meets onlyWhiteSpace's
  // precondition.
  if (!utf8::isValid(text)) return fail(kNotUtf8);
  // An empty or all-white-space file is an empty store, not a parse error.
  if (onlyWhiteSpace(text)) return {};

  std::size_t consumed = 0;
  StoreReader reader(text, consumed, map);
  // Only the start iterator carries the counter; the parser copies and advances it.
  const CountingIterator first(text.data(), &consumed, text.data());
  const CountingIterator last(text.data() + text.size(), nullptr, text.data());
  // On failure the map is cleared, so callers never act on half a file. The message is the
  // handler's, or a generic one when the handler recorded none.
  if (!nlohmann::json::sax_parse(first, last, &reader)) {
    map.clear();
    return fail(reader.error().empty() ? std::string("malformed state file") : reader.error());
  }
  return {};
}

}  // namespace

// folder is not called here; each command calls it afresh through locate.
StateStore::StateStore(std::function<std::optional<fs::path>()> folder,
                       std::shared_ptr<platform::DataProtector> protector)
    : folder_(std::move(folder)), protector_(std::move(protector)) {}

// The hook is kept and passed to every later write.
void StateStore::setBeforeReplaceHookForTesting(std::function<bool()> hook) { beforeReplace_ = std::move(hook); }

namespace {

// Locates (and creates) the folder; the file's path.
Result<fs::path> locate(const std::function<std::optional<fs::path>()>& folderOf) {
  // A missing function and a function returning nullopt both fail.
  const auto folder = folderOf ? folderOf() : std::nullopt;
  if (!folder) return fail("the per-user application-data folder is not known");
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return platform::osError(ec.value());
  // A path that exists but is not a directory fails with ENOTDIR.
  if (!fs::is_directory(*folder, ec)) return platform::osError(ENOTDIR);
  return *folder / StateStore::kFileName;
}

// Seals every plain entry and replaces the file with the compact layout: a temporary file in
// the same folder, flushed to disk, renamed over the old one, then the folder flushed. A failure
// at any step leaves the old content.
Result<void> writeStore(const fs::path& file, Map& map, platform::DataProtector* protector,
                        const std::function<bool()>& beforeReplace) {
  // The text is built by hand, with each key and value dumped as a JSON string and each value
  // wrapped in the sealed member. For example, key b sealed as s gives {"b":{"qir-sealed":"s"}}.
  std::string out = "{";
  try {
    for (auto& [key, entry] : map) {
      // Sealing rewrites entries of the caller's map in place. With no protector, or when protect
      // fails, the function returns before the file is touched.
      if (!entry.sealed) {
        auto sealed = protector ? protector->protect(entry.text) : std::nullopt;
        if (!sealed) return fail("the value could not be protected: no data protection key is available");
        entry = Entry{true, std::move(*sealed)};
      }
      // out is just "{" until the first member is added, so every later member gets a leading
      // comma.
      if (out.size() > 1) out += ',';
      out += nlohmann::json(key).dump();
      out += ":{\"";
      out += kSealedMember;
      out += "\":";
      out += nlohmann::json(entry.text).dump();
      out += '}';
    }
  } catch (const nlohmann::json::exception& ex) {  // a key that is not valid UTF-8
    return fail(ex.what());
  }
  out += '}';
  // One running copy per data folder: a temporary file already there is a killed write's.
  platform::removeAbandonedTemporaries(file);
  // The file is written with mode 0600, and the test hook runs between the temporary write and the
  // replace.
  return platform::writeFileAtomically(file, out, {.mode = 0600, .replace = true, .beforeReplace = beforeReplace});
}

}  // namespace

// A missing key gives an empty optional. A plain entry is returned without calling the protector.
// A sealed one must unprotect, and the result must be valid UTF-8.
Result<std::optional<std::string>> StateStore::load(const std::string& key) {
  auto file = locate(folder_);
  if (!file) return file.error();
  Map map;
  if (auto read = readStore(*file, map); !read) return read.error();

  const auto it = map.find(key);
  if (it == map.end()) return std::optional<std::string>();
  if (!it->second.sealed) return std::optional<std::string>(it->second.text);
  auto plain = protector_ ? protector_->unprotect(it->second.text) : std::nullopt;
  if (!plain) return fail("the stored value could not be unprotected");
  if (!utf8::isValid(*plain)) return fail(kNotUtf8);
  return std::optional<std::string>(std::move(*plain));
}

// Only reads and looks up the key, so the protector is never used.
Result<bool> StateStore::holds(const std::string& key) {
  auto file = locate(folder_);
  if (!file) return file.error();
  Map map;
  if (auto read = readStore(*file, map); !read) return read.error();
  return map.contains(key);
}

// Read, modify, write: a read error returns before writing, so an unreadable or malformed file is
// never overwritten. The new value is stored plain and then sealed by writeStore together with any
// plain entries read from the file.
Result<void> StateStore::save(const std::string& key, const std::string& value) {
  auto file = locate(folder_);
  if (!file) return file.error();
  Map map;
  if (auto read = readStore(*file, map); !read) return read.error();
  map[key] = Entry{false, value};
  return writeStore(*file, map, protector_.get(), beforeReplace_);
}

// The file is rewritten even when the key is absent, sealing any plain entries. With no file
// present this writes "{}".
Result<void> StateStore::remove(const std::string& key) {
  auto file = locate(folder_);
  if (!file) return file.error();
  Map map;
  if (auto read = readStore(*file, map); !read) return read.error();
  map.erase(key);
  return writeStore(*file, map, protector_.get(), beforeReplace_);
}

}  // namespace qir::state

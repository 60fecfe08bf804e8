// SPDX-License-Identifier: GPL-2.0-or-later
// The XML property-list reader.
//
// The XML form is read and written by our own code rather than through
// libplist's tree: libplist 2.2 cannot tell a negative integer from one above
// INT64_MAX once parsed, writes the latter as a negative number, keeps dates in
// 32-bit seconds (1933..2069 only, silently wrong outside) and parses nested
// containers recursively. This reader is iterative, limits nesting depth and
// size, and keeps every integer and date exact.
#include "platform/PlistInternal.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace platform::plist_detail {

namespace {

std::optional<Value> parseInteger(std::string_view s) {
    s = trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return std::nullopt;
    uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // More than 64 bits, or anything after the digits: not an integer we can keep.
    if (ec != std::errc() || ptr != s.data() + s.size())
        return std::nullopt;
    if (!negative)
        return Value(magnitude);
    if (magnitude > uint64_t(INT64_MAX) + 1)
        return std::nullopt;
    if (magnitude == uint64_t(INT64_MAX) + 1)
        return Value(std::numeric_limits<int64_t>::min());
    return Value(-static_cast<int64_t>(magnitude));
}

std::optional<double> parseReal(std::string_view s) {
    s = trim(s);
    if (s == "nan" || s == "NaN")
        return std::numeric_limits<double>::quiet_NaN();
    if (s == "+infinity" || s == "infinity" || s == "+inf" || s == "inf")
        return std::numeric_limits<double>::infinity();
    if (s == "-infinity" || s == "-inf")
        return -std::numeric_limits<double>::infinity();
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    double v = 0;
    // from_chars is independent of the C locale, which a Qt program may change.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ptr != s.data() + s.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range)
        return std::nullopt;
    if (ec != std::errc())
        return std::nullopt;
    return v;
}

// Element names are a few letters; comparing them in line is far cheaper than
// the library call an ordinary comparison of strings makes, once per tag.
inline bool is(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

class XmlReader {
public:
    // With `each`, the elements of an array at the root are handed to it one
    // by one as they are read, and the root comes out as an empty array.
    explicit XmlReader(std::string_view text, const ElementSink* each = nullptr,
                       bool openEnd = false, const std::function<void(size_t)>* consumed = nullptr)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), each_(each),
          openEnd_(openEnd), consumed_(consumed) {}

    std::optional<Value> parseDocument();

private:
    // One open container. Frames stay in stack_ when their container closes
    // (depth_ says how many are open), so the next container at that depth
    // reuses their buffers instead of growing new ones.
    struct Frame {
        bool isDict = false;
        bool hasKey = false;
        Array array;
        std::vector<Dictionary::Entry> entries;
        std::string key;
    };
    struct Tag {
        std::string_view name;
        bool closing = false;
        bool empty = false; // <name/>
    };

    bool startsWith(std::string_view s) const {
        return static_cast<size_t>(end_ - p_) >= s.size() &&
               std::memcmp(p_, s.data(), s.size()) == 0;
    }
    bool skipPast(std::string_view terminator) {
        std::string_view rest(p_, end_ - p_);
        size_t at = rest.find(terminator);
        if (at == std::string_view::npos)
            return false;
        p_ += at + terminator.size();
        return true;
    }
    bool skipDoctype();
    // Skips white space, comments and processing instructions; false on a
    // malformed one.
    bool skipMisc(bool allowDoctype);
    bool readTag(Tag& tag);
    // Reads character data up to the end tag of `name`, decoding entities and
    // CDATA sections.
    bool readText(std::string_view name, std::string& out);
    bool decodeEntity(std::string& out);
    bool emit(Value value);
    bool closeContainer();
    // One element whose opening tag was read: a key, a container opened or
    // empty, or a value read whole. False on anything a plist may not hold.
    bool element(const Tag& tag, std::string& text);
    // A scalar element's value from its text; nothing for a bad one.
    static std::optional<Value> scalar(std::string_view name, std::string& text);
    Frame& top() { return stack_[depth_ - 1]; }
    void open(bool isDict);

    const char* begin_;
    const char* p_;
    const char* end_;
    std::vector<Frame> stack_;
    size_t depth_ = 0;
    std::optional<Value> root_;
    const ElementSink* each_;
    bool openEnd_ = false;
    const std::function<void(size_t)>* consumed_;
};

bool XmlReader::skipDoctype() {
    // <!DOCTYPE ... [ internal subset ] > : skip it, expanding nothing.
    p_ += 9;
    int bracket = 0;
    while (p_ < end_) {
        char c = *p_++;
        if (c == '"' || c == '\'') {
            const void* q = std::memchr(p_, c, end_ - p_);
            if (!q)
                return false;
            p_ = static_cast<const char*>(q) + 1;
        } else if (c == '[') {
            ++bracket;
        } else if (c == ']') {
            --bracket;
        } else if (c == '>' && bracket <= 0) {
            return true;
        }
    }
    return false;
}

bool XmlReader::skipMisc(bool allowDoctype) {
    for (;;) {
        while (p_ < end_ && isSpace(*p_))
            ++p_;
        // Nearly always the next tag: nothing to skip.
        if (end_ - p_ < 2 || p_[0] != '<' || (p_[1] != '!' && p_[1] != '?'))
            return true;
        if (startsWith("<!--")) {
            p_ += 4;
            if (!skipPast("-->"))
                return false;
        } else if (startsWith("<?")) {
            p_ += 2;
            if (!skipPast("?>"))
                return false;
        } else if (allowDoctype && startsWith("<!DOCTYPE")) {
            if (!skipDoctype())
                return false;
        } else {
            return true;
        }
    }
}

bool XmlReader::readTag(Tag& tag) {
    if (p_ >= end_ || *p_ != '<')
        return false;
    ++p_;
    tag = Tag{};
    if (p_ < end_ && *p_ == '/') {
        tag.closing = true;
        ++p_;
    }
    const char* nameStart = p_;
    while (p_ < end_ && ((*p_ >= 'a' && *p_ <= 'z') || (*p_ >= 'A' && *p_ <= 'Z')))
        ++p_;
    tag.name = std::string_view(nameStart, p_ - nameStart);
    if (tag.name.empty())
        return false;
    for (;;) {
        while (p_ < end_ && isSpace(*p_))
            ++p_;
        if (p_ >= end_)
            return false;
        if (*p_ == '>') {
            ++p_;
            return true;
        }
        if (*p_ == '/' && !tag.closing) {
            if (p_ + 1 >= end_ || p_[1] != '>')
                return false;
            p_ += 2;
            tag.empty = true;
            return true;
        }
        if (tag.closing)
            return false;
        // An attribute: name="value" or name='value'; its value is not needed.
        while (p_ < end_ && *p_ != '=' && *p_ != '>' && !isSpace(*p_))
            ++p_;
        while (p_ < end_ && isSpace(*p_))
            ++p_;
        if (p_ >= end_ || *p_ != '=')
            return false;
        ++p_;
        while (p_ < end_ && isSpace(*p_))
            ++p_;
        if (p_ >= end_ || (*p_ != '"' && *p_ != '\''))
            return false;
        char quote = *p_++;
        const void* q = std::memchr(p_, quote, end_ - p_);
        if (!q)
            return false;
        p_ = static_cast<const char*>(q) + 1;
    }
}

bool XmlReader::decodeEntity(std::string& out) {
    // p_ is just past '&'.
    const void* semi = std::memchr(p_, ';', std::min<ptrdiff_t>(end_ - p_, 12));
    if (!semi)
        return false;
    std::string_view name(p_, static_cast<const char*>(semi) - p_);
    p_ = static_cast<const char*>(semi) + 1;
    if (name == "lt")
        out += '<';
    else if (name == "gt")
        out += '>';
    else if (name == "amp")
        out += '&';
    else if (name == "quot")
        out += '"';
    else if (name == "apos")
        out += '\'';
    else if (name.size() >= 2 && name[0] == '#') {
        int base = 10;
        name.remove_prefix(1);
        if (name[0] == 'x' || name[0] == 'X') {
            base = 16;
            name.remove_prefix(1);
        }
        uint32_t cp = 0;
        auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), cp, base);
        if (name.empty() || ec != std::errc() || ptr != name.data() + name.size() || cp == 0 ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        utf8::append(cp, out);
    } else {
        return false;
    }
    return true;
}

bool XmlReader::readText(std::string_view name, std::string& out) {
    for (;;) {
        const char* start = p_;
        while (p_ < end_ && *p_ != '<' && *p_ != '&')
            ++p_;
        out.append(start, p_ - start);
        if (p_ >= end_)
            return false;
        if (*p_ == '&') {
            ++p_;
            if (!decodeEntity(out))
                return false;
            continue;
        }
        if (end_ - p_ >= 2 && p_[1] == '!' && startsWith("<![CDATA[")) {
            p_ += 9;
            std::string_view rest(p_, end_ - p_);
            size_t at = rest.find("]]>");
            if (at == std::string_view::npos)
                return false;
            out.append(p_, at);
            p_ += at + 3;
            continue;
        }
        if (end_ - p_ >= 2 && p_[1] == '!' && startsWith("<!--")) {
            p_ += 4;
            if (!skipPast("-->"))
                return false;
            continue;
        }
        Tag tag;
        if (!readTag(tag) || !tag.closing || !is(tag.name, name))
            return false;
        return true;
    }
}

bool XmlReader::emit(Value value) {
    if (depth_ == 0) {
        if (root_)
            return false;
        root_ = std::move(value);
        return true;
    }
    Frame& frame = top();
    if (!frame.isDict) {
        if (each_ && depth_ == 1) {
            (*each_)(std::move(value));
            if (consumed_)
                (*consumed_)(static_cast<size_t>(p_ - begin_));
        } else
            frame.array.push_back(std::move(value));
        return true;
    }
    if (!frame.hasKey)
        return false;
    frame.entries.emplace_back(std::move(frame.key), std::move(value));
    frame.hasKey = false;
    return true;
}

void XmlReader::open(bool isDict) {
    if (depth_ == stack_.size())
        stack_.emplace_back();
    Frame& frame = stack_[depth_++];
    frame.isDict = isDict;
    frame.hasKey = false;
    frame.array.clear();
    frame.entries.clear();
}

namespace {

// Whether some key is given twice. Dictionaries are nearly always a handful of
// keys, which a comparison of each pair checks without allocating.
bool hasRepeatedKey(const std::vector<Dictionary::Entry>& entries) {
    const size_t n = entries.size();
    if (n <= 16) {
        for (size_t i = 1; i < n; ++i)
            for (size_t j = 0; j < i; ++j)
                if (entries[i].first == entries[j].first)
                    return true;
        return false;
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(n);
    for (const auto& entry : entries)
        if (!seen.insert(entry.first).second)
            return true;
    return false;
}

} // namespace

bool XmlReader::closeContainer() {
    Frame& frame = top();
    --depth_;
    if (!frame.isDict)
        return emit(Value(std::move(frame.array)));
    if (frame.hasKey)
        return false; // a key without its value
    auto& entries = frame.entries;
    // A key given twice keeps its last value at its first place, as a
    // dictionary built by set() would.
    if (entries.size() > 1 && hasRepeatedKey(entries)) {
        std::unordered_map<std::string_view, size_t> firstIndex;
        firstIndex.reserve(entries.size());
        std::vector<bool> dropped(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            auto [it, inserted] = firstIndex.emplace(entries[i].first, i);
            if (!inserted) {
                entries[it->second].second = std::move(entries[i].second);
                dropped[i] = true;
            }
        }
        std::vector<Dictionary::Entry> unique;
        unique.reserve(firstIndex.size());
        for (size_t i = 0; i < entries.size(); ++i)
            if (!dropped[i])
                unique.push_back(std::move(entries[i]));
        entries = std::move(unique);
    }
    // The entries move into a vector of their exact size; the frame keeps its
    // buffer for the next dictionary at this depth.
    Dictionary dict;
    auto& kept = DictionaryAccess::entries(dict);
    kept.reserve(entries.size());
    std::move(entries.begin(), entries.end(), std::back_inserter(kept));
    entries.clear();
    return emit(Value(std::move(dict)));
}

bool XmlReader::element(const Tag& tag, std::string& text) {
    const std::string_view name = tag.name;
    const bool inDict = depth_ > 0 && top().isDict;
    if (is(name, "key")) {
        if (!inDict || top().hasKey)
            return false;
        Frame& frame = top();
        frame.key.clear();
        if (!tag.empty && !readText(name, frame.key))
            return false;
        frame.hasKey = true;
        return true;
    }
    if (inDict && !top().hasKey)
        return false; // a value where a key belongs
    if (is(name, "array") || is(name, "dict")) {
        if (tag.empty)
            return emit(is(name, "dict") ? Value(Dictionary{}) : Value(Array{}));
        if (depth_ >= kMaxDepth)
            return false;
        open(is(name, "dict"));
        return true;
    }
    if (is(name, "true") || is(name, "false")) {
        if (!tag.empty) {
            text.clear();
            if (!readText(name, text) || !trim(text).empty())
                return false;
        }
        return emit(Value(is(name, "true")));
    }
    text.clear();
    if (!tag.empty && !readText(name, text))
        return false;
    std::optional<Value> value = scalar(name, text);
    return value && emit(std::move(*value));
}

std::optional<Value> XmlReader::scalar(std::string_view name, std::string& text) {
    if (is(name, "string")) {
        Value value(std::move(text));
        text = std::string();
        return value;
    }
    if (is(name, "integer"))
        return parseInteger(text);
    if (is(name, "real")) {
        if (auto r = parseReal(text))
            return Value(*r);
    } else if (is(name, "date")) {
        if (auto d = parseDate(text))
            return Value(*d);
    } else if (is(name, "data")) {
        if (auto d = decodeBase64(text))
            return Value(std::move(*d));
    }
    return std::nullopt;
}

std::optional<Value> XmlReader::parseDocument() {
    if (startsWith("\xEF\xBB\xBF"))
        p_ += 3;
    if (!skipMisc(true))
        return std::nullopt;
    bool wrapped = false;
    if (startsWith("<plist")) {
        Tag tag;
        if (!readTag(tag) || tag.name != "plist")
            return std::nullopt;
        if (tag.empty)
            return std::nullopt;
        wrapped = true;
    }
    std::string text;
    while (!root_) {
        if (!skipMisc(false))
            return std::nullopt;
        if (openEnd_ && wrapped && p_ == end_ && depth_ == 1 && !top().isDict) {
            // The text was cut where the caller knows the root's elements
            // end: the root closes there.
            if (!closeContainer())
                return std::nullopt;
            return std::move(root_);
        }
        Tag tag;
        if (!readTag(tag))
            return std::nullopt;
        if (tag.closing) {
            const bool matches = depth_ > 0 && is(tag.name, (top().isDict ? "dict" : "array"));
            if (!matches || !closeContainer())
                return std::nullopt;
            continue;
        }
        if (!element(tag, text))
            return std::nullopt;
    }
    if (wrapped) {
        if (!skipMisc(false))
            return std::nullopt;
        Tag tag;
        if (!readTag(tag) || !tag.closing || tag.name != "plist")
            return std::nullopt;
    }
    // Only white space, comments and processing instructions may follow.
    if (!skipMisc(false) || p_ != end_)
        return std::nullopt;
    return std::move(root_);
}

} // namespace

std::optional<Value> parseXml(std::string_view bytes) {
    XmlReader reader(bytes);
    return reader.parseDocument();
}

bool parseXmlArray(std::string_view bytes, const ElementSink& each, bool openEnd,
                   const std::function<void(size_t)>* consumed) {
    XmlReader reader(bytes, &each, openEnd, consumed);
    auto root = reader.parseDocument();
    return root && root->asArray();
}

} // namespace platform::plist_detail

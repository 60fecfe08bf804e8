// Adding one element at the end of an array property-list file. The
// connection logs grow by a record per connection, to tens or hundreds of
// megabytes over the years, and the agent that appends to them runs for the
// whole session: it must neither hold a log's content nor keep the memory a
// parse of it took.
//
// A file this writer made is recognised in one pass over its bytes, token by
// token, with a buffer of a few chunks; each scalar is checked to be exactly
// what the writer prints for the value the reader makes of it. Such a file can
// be extended by copying it up to its closing tags and writing the element
// after them, and the result is byte for byte what a parse and a rewrite of
// the longer array give. Anything else takes the parse and the rewrite.
#include "platform/FileSystem.h"
#include "platform/PlistInternal.h"
#include "platform/UniqueFd.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

namespace {

using namespace plist_detail;

constexpr std::string_view kArrayOpen = "<array>\n";
constexpr std::string_view kArrayClose = "</array>\n";
constexpr size_t kChunk = size_t(64) << 10;
// The longest text of one string, key or data element the scan takes. Our
// logs hold nothing near it; a longer one sends the file to the parser.
constexpr size_t kMaxToken = size_t(256) << 10;
// The most keys of one dictionary the scan checks for repeats (a record has
// four); a larger dictionary sends the file to the parser.
constexpr size_t kMaxKeys = 256;

// A file read from its start through a buffer of a few chunks.
class Input {
public:
    explicit Input(int fd) : fd_(fd) { buf_.reserve(kMaxToken + 2 * kChunk); }

    // True when at least `n` bytes past the cursor are buffered; false at the
    // end of the file or on a read error (error()).
    bool want(size_t n) {
        while (available() < n) {
            if (eof_ || error_ != 0)
                return false;
            if (pos_ > 0) {
                buf_.erase(0, pos_);
                pos_ = 0;
            }
            const size_t had = buf_.size();
            buf_.resize(had + kChunk);
            ssize_t got;
            do
                got = ::read(fd_, buf_.data() + had, kChunk);
            while (got < 0 && errno == EINTR);
            buf_.resize(had + (got > 0 ? static_cast<size_t>(got) : 0));
            if (got < 0)
                error_ = errno;
            else if (got == 0)
                eof_ = true;
        }
        return true;
    }
    size_t available() const { return buf_.size() - pos_; }
    // The byte `i` past the cursor; want(i + 1) must have said yes.
    char at(size_t i) const { return buf_[pos_ + i]; }
    void skip(size_t n) {
        pos_ += n;
        offset_ += n;
    }
    // Skips `literal` when it comes next.
    bool take(std::string_view literal) {
        if (!want(literal.size()) ||
            std::memcmp(buf_.data() + pos_, literal.data(), literal.size()) != 0)
            return false;
        skip(literal.size());
        return true;
    }
    // The bytes before the next `c`, when it comes within `max` bytes; the
    // cursor stays. Valid until the next want().
    std::optional<std::string_view> until(char c, size_t max) {
        size_t searched = 0;
        for (;;) {
            const size_t have = std::min(available(), max);
            const char* from = buf_.data() + pos_;
            if (const void* found = std::memchr(from + searched, c, have - searched))
                return std::string_view(
                    from, static_cast<size_t>(static_cast<const char*>(found) - from));
            searched = have;
            if (have >= max || !want(have + 1))
                return std::nullopt;
        }
    }
    uint64_t offset() const { return offset_; }
    int error() const { return error_; }
    // True once every byte has been read and taken.
    bool atEnd() { return !want(1) && error_ == 0; }

private:
    int fd_;
    std::string buf_;
    size_t pos_ = 0;
    uint64_t offset_ = 0;
    int error_ = 0;
    bool eof_ = false;
};

// Text of a <string> or <key> exactly as the writer escapes what the reader
// makes of it: only the four entities it writes, no '>' or control byte it
// would escape or replace, and valid UTF-8 throughout.
bool isWrittenText(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '&') {
            size_t length = 0;
            for (std::string_view entity : {"&lt;", "&gt;", "&amp;", "&#13;"}) {
                if (s.substr(i, entity.size()) == entity) {
                    length = entity.size();
                    break;
                }
            }
            if (length == 0)
                return false;
            i += length;
        } else if (c < 0x80) {
            if (c == '>' || (c < 0x20 && c != '\t' && c != '\n'))
                return false;
            ++i;
        } else {
            const auto cp = utf8::decode(s, i);
            if (!cp || *cp == 0xFFFE || *cp == 0xFFFF)
                return false;
        }
    }
    return true;
}

// "0", or decimal digits without a leading zero: a signed 64-bit value, or an
// unsigned one above that range.
bool isWrittenInteger(std::string_view s) {
    const bool negative = !s.empty() && s.front() == '-';
    std::string_view digits = negative ? s.substr(1) : s;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return false;
    if (digits.front() == '0')
        return s == "0";
    uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        return false;
    return !negative || magnitude <= uint64_t(INT64_MAX) + 1;
}

bool isWrittenReal(std::string_view s) {
    if (s == "nan" || s == "+infinity" || s == "-infinity")
        return true;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || std::isnan(v) || std::isinf(v))
        return false;
    char buf[64];
    const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::string_view(buf, static_cast<size_t>(end - buf)) == s;
}

// "YYYY-MM-DDTHH:MM:SSZ" as formatDate writes it: a date the reader takes
// (which checks every field's range) with no fraction of a second, no leap
// second (read as the next minute) and no year 0 (written as year 1).
bool isWrittenDate(std::string_view s) {
    return s.size() == 20 && s[17] <= '5' && s.substr(0, 4) != "0000" && parseDate(s);
}

bool isWrittenData(std::string_view s) {
    const auto data = decodeBase64(s);
    if (!data)
        return false;
    std::string again;
    encodeBase64(*data, again);
    return again == s;
}

enum class Form { Written, Other, ReadFailed };
struct Scan {
    Form form = Form::Other;
    // Written: where the root array's closing tag begins.
    uint64_t closeAt = 0;
    int error = 0;
};

// One pass over a file: is it, byte for byte, what the writer makes of a
// non-empty array?
Scan scanWrittenArray(int fd) {
    Input in(fd);
    const auto other = [&in] {
        return in.error() != 0 ? Scan{Form::ReadFailed, 0, in.error()} : Scan{};
    };
    struct Frame {
        bool isDict = false;
        size_t children = 0;
        bool awaitingValue = false; // a dictionary's key was read
        std::vector<std::string> keys;
    };
    const auto finishValue = [](Frame& frame) {
        ++frame.children;
        frame.awaitingValue = false;
    };

    if (!in.take(kXmlPrologue) || !in.take(kArrayOpen))
        return other();
    // The open containers, the root array first. Frames are kept when their
    // container closes and used again, so that the key lists of the records
    // are not allocated anew for each one.
    std::vector<Frame> frames(1);
    size_t open = 1;
    const auto push = [&](bool isDict) {
        if (open == frames.size())
            frames.emplace_back();
        Frame& frame = frames[open++];
        frame.isDict = isDict;
        frame.children = 0;
        frame.awaitingValue = false;
        frame.keys.clear();
    };
    for (;;) {
        // Every line is indented by its depth; only a closing tag stands at
        // the depth of the container it closes.
        const size_t depth = open;
        if (!in.want(depth + 1))
            return other();
        size_t tabs = 0;
        while (tabs < depth && in.at(tabs) == '\t')
            ++tabs;
        const uint64_t lineStart = in.offset();
        in.skip(tabs);
        if (tabs + 1 == depth) {
            const Frame& top = frames[open - 1];
            if (!in.take(top.isDict ? "</dict>\n" : "</array>\n") || top.children == 0 ||
                top.awaitingValue)
                return other(); // an empty container is written <dict/> or <array/>
            if (--open == 0) {
                if (!in.take(kXmlEpilogue) || !in.atEnd())
                    return other();
                return {Form::Written, lineStart, 0};
            }
            finishValue(frames[open - 1]);
            continue;
        }
        if (tabs != depth)
            return other();

        Frame& top = frames[open - 1];
        if (top.isDict && !top.awaitingValue) {
            if (!in.take("<key>"))
                return other();
            const auto key = in.until('<', kMaxToken);
            if (!key || !isWrittenText(*key) || top.keys.size() >= kMaxKeys ||
                std::find(top.keys.begin(), top.keys.end(), *key) != top.keys.end())
                return other(); // a repeated key is read as one
            top.keys.emplace_back(*key);
            in.skip(key->size());
            if (!in.take("</key>\n"))
                return other();
            top.awaitingValue = true;
            continue;
        }

        const auto tag = in.until('>', 16);
        if (!tag || tag->empty() || tag->front() != '<')
            return other();
        const std::string name(tag->substr(1));
        in.skip(tag->size() + 1);
        if (name == "dict" || name == "array") {
            if (!in.take("\n") || open >= kMaxDepth)
                return other();
            push(name == "dict"); // `top` is not used after this
            continue;
        }
        if (name == "dict/" || name == "array/" || name == "true/" || name == "false/") {
            if (!in.take("\n"))
                return other();
            finishValue(top);
            continue;
        }
        bool (*check)(std::string_view) = nullptr;
        if (name == "string")
            check = isWrittenText;
        else if (name == "integer")
            check = isWrittenInteger;
        else if (name == "real")
            check = isWrittenReal;
        else if (name == "date")
            check = isWrittenDate;
        else if (name == "data")
            check = isWrittenData;
        else
            return other();
        const auto text = in.until('<', kMaxToken);
        if (!text || !check(*text))
            return other();
        in.skip(text->size());
        if (!in.take("</") || !in.take(name) || !in.take(">\n"))
            return other();
        finishValue(top);
    }
}

// Gives the heap's free memory back to the system: a parse of a large file
// leaves tens of megabytes free but still mapped in a long-lived process.
void releaseFreeMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

ArrayFileAppend failed(ArrayFileAppend::Status status, int error = 0) {
    return {status, error};
}

// The whole file from its start; false on a read error (errno) or when it
// holds more than maxBytes (`tooLarge`).
bool readAll(int fd, size_t sizeHint, size_t maxBytes, std::string& out, bool& tooLarge) {
    tooLarge = false;
    out.reserve(std::min(sizeHint, maxBytes));
    char buf[1 << 16];
    for (uint64_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            tooLarge = true;
            return false;
        }
        out.append(buf, static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
    }
}

} // namespace

ArrayFileAppend appendToArrayFile(const std::string& path, const Value& element,
                                  size_t maxParsedBytes) {
    using Status = ArrayFileAppend::Status;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT)
            return failed(Status::ReadFailed, errno);
        if (!writeXmlFile(path, Value(Array{element})))
            return failed(Status::WriteFailed, errno);
        return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return failed(Status::ReadFailed, errno);
    if (!S_ISREG(st.st_mode))
        return failed(Status::NotARegularFile);

    const Scan scan = scanWrittenArray(fd.get());
    if (scan.form == Form::ReadFailed)
        return failed(Status::ReadFailed, scan.error);
    if (scan.form == Form::Written) {
        std::string tail;
        writeValue(element, 1, tail);
        tail += kArrayClose;
        tail += kXmlEpilogue;
        const bool ok = writeFileAtomically(path, [&](int out) {
            return copyBytes(fd.get(), 0, scan.closeAt, out) && writeAll(out, tail);
        });
        return ok ? ArrayFileAppend{} : failed(Status::WriteFailed, errno);
    }

    if (static_cast<uint64_t>(st.st_size) > maxParsedBytes)
        return failed(Status::TooLarge);
    std::string xml;
    {
        std::optional<Value> root;
        {
            std::string bytes;
            bool tooLarge = false;
            if (!readAll(fd.get(), static_cast<size_t>(st.st_size), maxParsedBytes, bytes,
                         tooLarge))
                return tooLarge ? failed(Status::TooLarge) : failed(Status::ReadFailed, errno);
            root = parse(bytes);
        }
        if (!root || !root->asArray()) {
            root.reset();
            releaseFreeMemory();
            return failed(Status::NotAnArray);
        }
        root->asArray()->push_back(element);
        xml = toXml(*root);
    }
    const bool ok = writeFileAtomically(path, xml);
    const int error = errno;
    xml = std::string();
    releaseFreeMemory();
    return ok ? ArrayFileAppend{} : failed(Status::WriteFailed, error);
}

} // namespace platform

// SPDX-License-Identifier: GPL-2.0-or-later
// Adding one element at the end of an array property-list file. The
// connection logs grow by a record per connection, to tens or hundreds of
// megabytes over the years, and the agent that appends to them runs for the
// whole session: an append must cost what the record costs, not what the log
// holds, and must neither hold a log's content nor keep the memory a parse of
// it took.
//
// A file this writer made begins with its prologue and "<array>\n" and ends
// with elements each written on lines of their own, indented by depth, then
// the closing tags. Its beginning and its last few kilobytes are checked token
// by token (each scalar exactly what the writer prints for the value the
// reader makes of it), and the element is written in place over the closing
// tags, followed by them, and synced. Power lost during that write leaves the
// file with a torn tail: every element before it whole, then part of the new
// one (or of the closing tags, or zeros). The reader takes the elements
// before such a tail, and the next append writes over it. Anything else (a
// binary list, other spacing, another writer's spelling at the end) is parsed
// and written whole by atomic replace, from then on in this writer's form.
#include "platform/FileSystem.h"
#include "platform/PlistInternal.h"
#include "platform/Processes.h"
#include "platform/UniqueFd.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using namespace plist_detail;

constexpr std::string_view kArrayOpen = "<array>\n";
constexpr std::string_view kArrayClose = "</array>\n";
// The first look at a file's end covers this much; it grows fourfold while it
// holds no whole element, up to kMaxTailWindow.
constexpr uint64_t kTailWindow = uint64_t(8) << 10;
constexpr uint64_t kMaxTailWindow = uint64_t(2) << 20;
// The longest write made in place, and so the longest torn tail a file of
// ours can end in: longer elements go through the atomic replace, and more
// bytes after the last whole element than this are no torn write of ours.
constexpr uint64_t kMaxTornTail = uint64_t(16) << 10;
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
    // Bytes already in memory: nothing more is read.
    explicit Input(std::string_view bytes) : fd_(-1), buf_(bytes), eof_(true) {}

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

// How far a run of the root array's elements in the writer's form goes.
struct Elements {
    // The root's closing tag, the epilogue and the end of the input followed
    // the last element.
    bool closed = false;
    uint64_t closeAt = 0; // closed: where the root's closing tag begins
    // Where the last whole element of the root ends (the input's start when
    // none did), and how many ended.
    uint64_t lastEnd = 0;
    size_t complete = 0;
    int error = 0; // a read error stopped the scan
};

// Reads the root array's elements from the cursor, which stands at the start
// of one of them (or of the root's closing tag), as long as they are exactly
// what the writer makes; `before` is how many the root held before the
// cursor.
class ElementScanner {
public:
    ElementScanner(Input& in, size_t before) : in_(in), frames_(1) { frames_[0].children = before; }

    Elements run() {
        for (;;) {
            // Every line is indented by its depth; only a closing tag stands at
            // the depth of the container it closes.
            const size_t depth = open_;
            if (!in_.want(depth + 1))
                return stop();
            size_t tabs = 0;
            while (tabs < depth && in_.at(tabs) == '\t')
                ++tabs;
            const uint64_t lineStart = in_.offset();
            in_.skip(tabs);
            std::optional<Elements> end;
            if (tabs + 1 == depth)
                end = closeContainer(lineStart);
            else if (tabs != depth)
                return stop();
            else if (frames_[open_ - 1].isDict && !frames_[open_ - 1].awaitingValue)
                end = readKey(frames_[open_ - 1]);
            else
                end = readValue(frames_[open_ - 1]);
            if (end)
                return *end;
        }
    }

private:
    struct Frame {
        bool isDict = false;
        size_t children = 0;
        bool awaitingValue = false; // a dictionary's key was read
        std::vector<std::string> keys;
    };

    Elements stop() {
        result_.error = in_.error();
        return result_;
    }

    void finishValue(Frame& frame) {
        ++frame.children;
        frame.awaitingValue = false;
        if (&frame == &frames_[0]) {
            result_.lastEnd = in_.offset();
            ++result_.complete;
        }
    }

    void push(bool isDict) {
        if (open_ == frames_.size())
            frames_.emplace_back();
        Frame& frame = frames_[open_++];
        frame.isDict = isDict;
        frame.children = 0;
        frame.awaitingValue = false;
        frame.keys.clear();
    }

    // Each step below gives the scan's result once it ends, nothing while it
    // goes on.

    // The closing tag of the innermost container, or of the root and the end.
    std::optional<Elements> closeContainer(uint64_t lineStart) {
        const Frame& top = frames_[open_ - 1];
        if (!in_.take(top.isDict ? "</dict>\n" : "</array>\n") || top.children == 0 ||
            top.awaitingValue)
            return stop(); // an empty container is written <dict/> or <array/>
        if (--open_ == 0) {
            if (!in_.take(kXmlEpilogue) || !in_.atEnd())
                return stop();
            result_.closed = true;
            result_.closeAt = lineStart;
            return result_;
        }
        finishValue(frames_[open_ - 1]);
        return std::nullopt;
    }

    std::optional<Elements> readKey(Frame& top) {
        if (!in_.take("<key>"))
            return stop();
        const auto key = in_.until('<', kMaxToken);
        if (!key || !isWrittenText(*key) || top.keys.size() >= kMaxKeys ||
            std::find(top.keys.begin(), top.keys.end(), *key) != top.keys.end())
            return stop(); // a repeated key is read as one
        top.keys.emplace_back(*key);
        in_.skip(key->size());
        if (!in_.take("</key>\n"))
            return stop();
        top.awaitingValue = true;
        return std::nullopt;
    }

    // The check of a scalar's text by its tag name; null for a name not written.
    static bool (*checkFor(const std::string& name))(std::string_view) {
        if (name == "string")
            return isWrittenText;
        if (name == "integer")
            return isWrittenInteger;
        if (name == "real")
            return isWrittenReal;
        if (name == "date")
            return isWrittenDate;
        if (name == "data")
            return isWrittenData;
        return nullptr;
    }

    std::optional<Elements> readValue(Frame& top) {
        const auto tag = in_.until('>', 16);
        if (!tag || tag->empty() || tag->front() != '<')
            return stop();
        const std::string name(tag->substr(1));
        in_.skip(tag->size() + 1);
        if (name == "dict" || name == "array") {
            if (!in_.take("\n") || open_ >= kMaxDepth)
                return stop();
            push(name == "dict"); // `top` is not used after this
            return std::nullopt;
        }
        if (name == "dict/" || name == "array/" || name == "true/" || name == "false/") {
            if (!in_.take("\n"))
                return stop();
            finishValue(top);
            return std::nullopt;
        }
        bool (*check)(std::string_view) = checkFor(name);
        if (!check)
            return stop();
        const auto text = in_.until('<', kMaxToken);
        if (!text || !check(*text))
            return stop();
        in_.skip(text->size());
        if (!in_.take("</") || !in_.take(name) || !in_.take(">\n"))
            return stop();
        finishValue(top);
        return std::nullopt;
    }

    Input& in_;
    Elements result_;
    // The open containers, the root array first. Frames are kept when their
    // container closes and used again, so that the key lists of the records
    // are not allocated anew for each one.
    std::vector<Frame> frames_;
    size_t open_ = 1;
};

Elements scanElements(Input& in, size_t before) {
    return ElementScanner(in, before).run();
}

// The end of a file of `size` bytes, whose bytes `fetch(from, length, out)`
// gives (false with errno on a read error). Only the beginning and the last
// few kilobytes are looked at.
template <typename Fetch> ArrayTail examineTail(uint64_t size, Fetch&& fetch) {
    const auto failed = [] { return ArrayTail{ArrayTail::ReadFailed, 0, errno}; };
    const uint64_t first = kXmlPrologue.size() + kArrayOpen.size();
    std::string_view bytes;
    if (size < first)
        return {};
    if (!fetch(0, first, bytes))
        return failed();
    if (bytes.substr(0, kXmlPrologue.size()) != kXmlPrologue ||
        bytes.substr(kXmlPrologue.size()) != kArrayOpen)
        return {};
    for (uint64_t window = kTailWindow;; window *= 4) {
        const uint64_t from = size - first > window ? size - window : first;
        if (!fetch(from, size - from, bytes))
            return failed();
        // Only an element of the root begins a line with one tab and an
        // opening tag: deeper lines have more tabs, and text never holds a
        // raw "<". The scan starts at the first one in the window.
        size_t begin = 0;
        if (from > first) {
            begin = std::string_view::npos;
            for (size_t at = bytes.find("\n\t<"); at != std::string_view::npos;
                 at = bytes.find("\n\t<", at + 1)) {
                if (at + 3 < bytes.size() && bytes[at + 3] != '/') {
                    begin = at + 1;
                    break;
                }
            }
        }
        if (begin != std::string_view::npos) {
            Input in(bytes.substr(begin));
            const Elements found = scanElements(in, from > first ? 1 : 0);
            if (found.closed)
                return {ArrayTail::Closed, from + begin + found.closeAt, 0};
            // A log of ours begins with one whole element (written by atomic
            // replace), so a torn write always follows one.
            if (found.complete > 0) {
                const uint64_t end = from + begin + found.lastEnd;
                if (size - end > kMaxTornTail)
                    return {};
                return {ArrayTail::Torn, end, 0};
            }
        }
        if (from == first || window >= kMaxTailWindow)
            return {};
    }
}

ArrayFileAppend failed(ArrayFileAppend::Status status, int error = 0) {
    ArrayFileAppend result;
    result.status = status;
    result.error = error;
    return result;
}

bool pwriteAll(int fd, uint64_t at, std::string_view bytes, size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                                   static_cast<off_t>(at + written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false; // ENOSPC, EFBIG, EIO, ...
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

// True when the whole file is a property-list array after all, its end only
// spelt otherwise than the writer spells it (a comment, white space, another
// writer's form of its last element): then it is no torn file, and nothing of
// it may be cut. Read through a mapping, element by element, so that a large
// file costs no heap.
bool parsesWhole(int fd, uint64_t size, bool& readFailed) {
    readFailed = false;
    void* mapped = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        readFailed = true;
        return false;
    }
    ::madvise(mapped, static_cast<size_t>(size), MADV_SEQUENTIAL);
    const ElementSink ignore = [](Value&&) {};
    const bool whole = parseXmlArray(
        std::string_view(static_cast<const char*>(mapped), static_cast<size_t>(size)), ignore);
    ::munmap(mapped, static_cast<size_t>(size));
    return whole;
}

enum class InPlace { Written, Failed, NotHere };

// Writes `bytes` at `at`, over the end of the file opened as `file`, and
// syncs them. NotHere, with nothing written, when the name cannot be opened
// for writing as that same regular file (a symbolic link, no write
// permission on the file, the name replaced meanwhile): the caller replaces
// the file instead. On a failed write or sync the bytes that were there are
// put back, so that the same append can be made again without doubling it.
InPlace writeInPlace(const std::string& path, const struct stat& file, uint64_t at,
                     std::string_view bytes, ArrayFileAppend& result) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != file.st_dev ||
        st.st_ino != file.st_ino || !S_ISREG(st.st_mode) || st.st_size != file.st_size)
        return InPlace::NotHere;
    const auto size = static_cast<uint64_t>(st.st_size);
    std::string old(static_cast<size_t>(size - at), '\0');
    if (!preadAll(fd.get(), at, old.size(), old.data()))
        return InPlace::NotHere;
    result.before = fileStampOf(st);
    size_t written = 0;
    bool ok = pwriteAll(fd.get(), at, bytes, written);
    ok = ok && ::fdatasync(fd.get()) == 0;
    if (!ok) {
        const int error = errno;
        size_t restored = 0;
        if (written > 0 &&
            pwriteAll(fd.get(), at, std::string_view(old).substr(0, std::min(written, old.size())),
                      restored) &&
            (at + written <= size || ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0))
            ::fdatasync(fd.get());
        errno = error;
        return InPlace::Failed;
    }
    if (::fstat(fd.get(), &st) != 0)
        return InPlace::Failed;
    result.after = fileStampOf(st);
    result.inPlace = true;
    return InPlace::Written;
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

namespace plist_detail {

bool preadAll(int fd, uint64_t from, size_t length, char* out) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENODATA; // cut short meanwhile
            return false;
        }
        out += n;
        from += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

ArrayTail examineArrayTail(std::string_view bytes) {
    return examineTail(
        bytes.size(), [bytes](uint64_t from, uint64_t length, std::string_view& out) {
            out = bytes.substr(static_cast<size_t>(from), static_cast<size_t>(length));
            return true;
        });
}

} // namespace plist_detail

namespace {

// Adds the element where the writer's form of the array ends (or was torn):
// in place when it can, else by an atomic replace of the file's valid part.
ArrayFileAppend appendAtTail(const std::string& path, int fd, const struct stat& st, uint64_t size,
                             const ArrayTail& tail, const Value& element) {
    using Status = ArrayFileAppend::Status;
    std::string bytes;
    writeValue(element, 1, bytes);
    bytes += kArrayClose;
    bytes += kXmlEpilogue;
    ArrayFileAppend result;
    result.cutBytes = tail.kind == ArrayTail::Torn ? size - tail.end : 0;
    // Never shorter than what it replaces: a file is only ever cut short
    // by the atomic replace, never under a reader's mapping.
    if (bytes.size() <= kMaxTornTail && tail.end + bytes.size() >= size) {
        switch (writeInPlace(path, st, tail.end, bytes, result)) {
        case InPlace::Written:
            return result;
        case InPlace::Failed:
            return failed(Status::WriteFailed, errno);
        case InPlace::NotHere:
            break;
        }
    }
    const bool ok = writeFileAtomically(
        path, [&](int out) { return copyBytes(fd, 0, tail.end, out) && writeAll(out, bytes); });
    return ok ? result : failed(Status::WriteFailed, errno);
}

// Adds the element to a file not in the writer's form: parses it whole, so
// only up to maxParsedBytes.
ArrayFileAppend appendByParsing(const std::string& path, int fd, uint64_t size,
                                const Value& element, size_t maxParsedBytes) {
    using Status = ArrayFileAppend::Status;
    if (size > maxParsedBytes)
        return failed(Status::TooLarge);
    std::string xml;
    {
        std::optional<Value> root;
        {
            std::string bytes;
            bool tooLarge = false;
            if (!readAll(fd, static_cast<size_t>(size), maxParsedBytes, bytes, tooLarge))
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
    const auto size = static_cast<uint64_t>(st.st_size);

    std::string window;
    ArrayTail tail =
        examineTail(size, [&fd, &window](uint64_t from, uint64_t length, std::string_view& out) {
            window.resize(static_cast<size_t>(length));
            if (!preadAll(fd.get(), from, window.size(), window.data()))
                return false;
            out = window;
            return true;
        });
    window = std::string();
    if (tail.kind == ArrayTail::ReadFailed)
        return failed(Status::ReadFailed, tail.error);
    if (tail.kind == ArrayTail::Torn) {
        bool readFailed = false;
        if (parsesWhole(fd.get(), size, readFailed))
            tail.kind = ArrayTail::Other;
        else if (readFailed)
            return failed(Status::ReadFailed, errno);
    }
    if (tail.kind != ArrayTail::Other)
        return appendAtTail(path, fd.get(), st, size, tail, element);
    return appendByParsing(path, fd.get(), size, element, maxParsedBytes);
}

} // namespace platform

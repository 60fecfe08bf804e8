// SPDX-License-Identifier: GPL-2.0-or-later
// Property lists: our value type, and parsing and the file operations on top
// of the readers and the writer (PlistXmlReader.cpp, PlistBinary.cpp,
// PlistXmlWriter.cpp).
#include "platform/Plist.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/PlistInternal.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// ---- Date, Dictionary, Value ----

Date Date::now() {
    return Date{static_cast<int64_t>(std::time(nullptr))};
}

const Value* Dictionary::find(std::string_view key) const {
    for (const auto& e : entries_)
        if (e.first == key)
            return &e.second;
    return nullptr;
}

Value* Dictionary::find(std::string_view key) {
    for (auto& e : entries_)
        if (e.first == key)
            return &e.second;
    return nullptr;
}

void Dictionary::set(std::string key, Value value) {
    if (Value* existing = find(key))
        *existing = std::move(value);
    else
        entries_.emplace_back(std::move(key), std::move(value));
}

bool Dictionary::erase(std::string_view key) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end())
        return false;
    entries_.erase(it);
    return true;
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
        out.push_back(e.first);
    return out;
}

bool operator==(const Dictionary& a, const Dictionary& b) {
    if (a.size() != b.size())
        return false;
    for (const auto& [key, value] : a) {
        const Value* other = b.find(key);
        if (!other || !(*other == value))
            return false;
    }
    return true;
}

Value::Type Value::type() const {
    switch (v_.index()) {
    case 0:
        return Type::Dictionary;
    case 1:
        return Type::Array;
    case 2:
        return Type::String;
    case 3:
        return Type::Integer;
    case 4:
        return Type::Real;
    case 5:
        return Type::Boolean;
    case 6:
        return Type::Date;
    default:
        return Type::Data;
    }
}

std::optional<int64_t> Value::asInteger() const {
    const Int* i = std::get_if<Int>(&v_);
    if (!i || i->isUnsignedHigh)
        return std::nullopt;
    return i->bits;
}

std::optional<uint64_t> Value::asUnsigned() const {
    const Int* i = std::get_if<Int>(&v_);
    if (!i || (!i->isUnsignedHigh && i->bits < 0))
        return std::nullopt;
    return static_cast<uint64_t>(i->bits);
}

std::optional<double> Value::asReal() const {
    if (const double* r = std::get_if<double>(&v_))
        return *r;
    return std::nullopt;
}

std::optional<bool> Value::asBoolean() const {
    if (const bool* b = std::get_if<bool>(&v_))
        return *b;
    return std::nullopt;
}

std::optional<Date> Value::asDate() const {
    if (const Date* d = std::get_if<Date>(&v_))
        return *d;
    return std::nullopt;
}

bool operator==(const Value& a, const Value& b) {
    return a.v_ == b.v_;
}

// ---- parsing and files ----

std::optional<Value> parse(std::string_view bytes) {
    if (bytes.size() > plist_detail::kMaxFileBytes)
        return std::nullopt;
    if (bytes.substr(0, 8) == "bplist00")
        return plist_detail::parseBinary(bytes);
    return plist_detail::parseXml(bytes);
}

namespace {
std::optional<Value> readValueFile(const std::string& path) {
    std::string bytes;
    if (!readFile(path, bytes, plist_detail::kMaxFileBytes))
        return std::nullopt;
    return parse(bytes);
}
} // namespace

std::optional<Array> readArrayFile(const std::string& path) {
    auto value = readValueFile(path);
    if (!value || !value->asArray())
        return std::nullopt;
    return std::move(*value->asArray());
}

namespace {

// The elements of an XML array file's text; with TornTail::Skip, a text that
// is no list as a whole but a list in the appender's form whose last write
// was cut short gives the elements before the cut.
bool parseXmlArrayText(std::string_view bytes, const std::function<void(Value&&)>& each,
                       TornTail torn, const std::function<void(size_t)>* consumed = nullptr) {
    errno = 0;
    if (torn == TornTail::Skip) {
        const plist_detail::ArrayTail tail = plist_detail::examineArrayTail(bytes);
        // A text that reads whole is read whole, whatever its end looks like:
        // nothing that parses is ever cut off.
        if (tail.kind == plist_detail::ArrayTail::Torn &&
            !plist_detail::parseXmlArray(bytes, [](Value&&) {}))
            return plist_detail::parseXmlArray(bytes.substr(0, static_cast<size_t>(tail.end)), each,
                                               true, consumed);
    }
    return plist_detail::parseXmlArray(bytes, each, false, consumed);
}

// Array files from this size on are read from a mapping of the file instead
// of a copy in memory.
constexpr size_t kMappedFromBytes = size_t(1) << 20;
// The agent appends in place: it writes a record over the log's closing tags,
// or over a torn tail of at most 16 KiB before them, and a failed append cuts
// the file back to where it was, so only a log's last bytes ever change under
// a reader. A reader takes exactly the bytes the file had when it was opened,
// and the last of them as one copy before it parses anything: what it parses
// is then a whole log, or one whose tail is torn, never a text whose end
// changes between the look at its tail and the parse.
constexpr size_t kSettledTailBytes = size_t(64) << 10;
// How much of the mapping that is read is given back at a time.
constexpr size_t kReleaseBytes = size_t(2) << 20;

// An array file of any size, handed over element by element from a read-only
// mapping of the file. What is held is the element being read and at most
// kReleaseBytes of the file's pages behind it: the pages already read are
// dropped from the mapping as the reader moves on, so a reader of a log of
// decades stays within a few megabytes. The mapping covers the file up to the
// page before its settled tail, which is read into memory of the reader's own
// just after it: the mapped part lies before anything an append writes or a
// failed append cuts back, so it stays whole while it is read, and no page of
// it can lie past the file's end.
bool readMappedArray(int fd, size_t size, const std::function<void(Value&&)>& each, TornTail torn) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t mappedBytes = (size - std::min(size, kSettledTailBytes)) / page * page;
    void* span = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (span == MAP_FAILED)
        return false;
    char* const base = static_cast<char*>(span);
    if ((mappedBytes > 0 &&
         ::mmap(base, mappedBytes, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) ||
        !plist_detail::preadAll(fd, mappedBytes, size - mappedBytes, base + mappedBytes)) {
        ::munmap(span, size);
        return false;
    }
    ::madvise(base, mappedBytes, MADV_SEQUENTIAL);
    const std::string_view bytes(base, size);
    errno = 0;
    bool ok = false;
    if (bytes.starts_with("bplist00")) {
        // The binary form refers back and forth: read whole, as a small one.
        auto value =
            size <= plist_detail::kMaxFileBytes ? plist_detail::parseBinary(bytes) : std::nullopt;
        if (value && value->asArray()) {
            for (Value& element : *value->asArray())
                each(std::move(element));
            ok = true;
        }
    } else {
        size_t released = 0;
        const std::function<void(size_t)> consumed = [&](size_t offset) {
            // Only the file's pages: dropped, they read again as they were.
            const size_t upTo = std::min(offset / page * page, mappedBytes);
            if (upTo < released + kReleaseBytes)
                return;
            ::madvise(base + released, upTo - released, MADV_DONTNEED);
            released = upTo;
        };
        ok = parseXmlArrayText(bytes, each, torn, &consumed);
    }
    ::munmap(span, size);
    if (!ok)
        errno = 0;
    return ok;
}

} // namespace

bool readArrayFileElements(const std::string& path, const std::function<void(Value&&)>& each,
                           TornTail torn) {
    // Opened without waiting, as readFile does: a FIFO in its place must not
    // block the reader.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        logf("Not reading %s: it is not a regular file", printable(path).c_str());
        return false;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size >= kMappedFromBytes)
        return readMappedArray(fd.get(), static_cast<size_t>(size), each, torn);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!plist_detail::preadAll(fd.get(), 0, bytes.size(), bytes.data()))
        return false;
    fd.reset();
    errno = 0;
    if (bytes.substr(0, 8) != "bplist00")
        return parseXmlArrayText(bytes, each, torn);
    auto value = plist_detail::parseBinary(bytes);
    if (!value || !value->asArray())
        return false;
    for (Value& element : *value->asArray())
        each(std::move(element));
    return true;
}

std::optional<Dictionary> readDictionaryFile(const std::string& path) {
    auto value = readValueFile(path);
    if (!value || !value->asDictionary())
        return std::nullopt;
    return std::move(*value->asDictionary());
}

bool writeXmlFile(const std::string& path, const Value& value) {
    return writeFileAtomically(path, toXml(value));
}

} // namespace platform

// SPDX-License-Identifier: GPL-2.0-or-later
// Binary property lists ("bplist00") are handed to libplist after a bounded
// check of their object graph (see checkBinaryPlist), since its binary parser
// recurses once per nesting level and expands shared objects.
#include "platform/PlistInternal.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>

namespace platform::plist_detail {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the epoch of libplist dates.
constexpr int64_t kAppleEpochOffset = 978307200;

uint64_t readBigEndian(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The element count after the marker of the object at `offset`: in the
// marker's low four bits, or in an integer object that follows when those are
// all set. `pos` is then where the elements start. False when the count runs
// past the objects (which end at `tableOffset`).
bool readCount(const uint8_t* data, uint64_t tableOffset, uint64_t offset, uint64_t& count,
               uint64_t& pos) {
    count = data[offset] & 0x0F;
    pos = offset + 1;
    if (count != 0x0F)
        return true;
    if (pos >= tableOffset || (data[pos] >> 4) != 0x1)
        return false;
    const unsigned intBytes = 1u << (data[pos] & 0x0F);
    if (intBytes > 8 || pos + 1 + intBytes > tableOffset)
        return false;
    count = readBigEndian(data + pos + 1, intBytes);
    pos += 1 + intBytes;
    return true;
}

// libplist aborts the process on a key holding a NUL character (it hands keys
// out as C strings and asserts they are whole), so such a dictionary is
// refused. String values keep their NULs: they are read with their length.
// False for a key string of `kind` (5 ASCII, 6 UTF-16) at `offset` that holds
// one or runs past the objects.
bool keyIsWhole(const uint8_t* data, uint64_t tableOffset, uint64_t offset, unsigned kind) {
    uint64_t count, pos;
    if (!readCount(data, tableOffset, offset, count, pos))
        return false;
    const uint64_t unit = kind == 0x6 ? 2 : 1;
    if (count > tableOffset || count * unit > tableOffset - pos)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        if (data[pos + i * unit] == 0 && (unit == 1 || data[pos + i * unit + 1] == 0))
            return false;
    }
    return true;
}

// libplist's binary parser recurses once per nesting level and copies an
// object each time it is referenced, so a small crafted file can exhaust the
// stack or memory. This walks the object graph first, without recursion, and
// accepts it only when its expanded tree is at most kMaxDepth deep and holds a
// bounded number of nodes.
bool checkBinaryPlist(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 8 + 32)
        return false;
    const uint8_t* trailer = data + size - 32;
    const unsigned offsetSize = trailer[6];
    const unsigned refSize = trailer[7];
    const uint64_t numObjects = readBigEndian(trailer + 8, 8);
    const uint64_t topObject = readBigEndian(trailer + 16, 8);
    const uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || numObjects == 0 ||
        topObject >= numObjects || tableOffset < 8 || tableOffset >= size - 32 ||
        numObjects > (size - 32 - tableOffset) / offsetSize)
        return false;
    auto objectOffset = [&](uint64_t index, uint64_t& offset) {
        offset = readBigEndian(data + tableOffset + index * offsetSize, offsetSize);
        return offset >= 8 && offset < tableOffset;
    };
    // Each node of the expanded tree costs a few dozen bytes once converted;
    // allow far more nodes than any honest file of this size holds.
    const uint64_t maxNodes = std::max<uint64_t>(numObjects * 4, 1 << 16);
    uint64_t nodes = 0;
    struct Pending {
        uint64_t index;
        size_t depth;
        bool isKey;
    };
    std::vector<Pending> work{{topObject, 1, false}};
    while (!work.empty()) {
        Pending item = work.back();
        work.pop_back();
        if (++nodes > maxNodes || item.depth > kMaxDepth)
            return false;
        uint64_t offset;
        if (!objectOffset(item.index, offset))
            return false;
        const uint8_t marker = data[offset];
        const unsigned kind = marker >> 4;
        uint64_t count, pos;
        if (item.isKey && (kind == 0x5 || kind == 0x6)) {
            if (!keyIsWhole(data, tableOffset, offset, kind))
                return false;
            continue;
        }
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            continue; // a scalar; libplist checks its own bounds
        if (!readCount(data, tableOffset, offset, count, pos))
            return false;
        const uint64_t refs = kind == 0xD ? count * 2 : count;
        if (count > tableOffset || refs > (tableOffset - pos) / refSize)
            return false;
        for (uint64_t i = 0; i < refs; ++i) {
            const uint64_t child = readBigEndian(data + pos + i * refSize, refSize);
            if (child >= numObjects)
                return false;
            // A dictionary lists its key references first, then its values.
            work.push_back({child, item.depth + 1, kind == 0xD && i < count});
            if (work.size() > maxNodes)
                return false;
        }
    }
    return true;
}

// A leaf of libplist's tree as ours; nothing for a kind we do not keep.
std::optional<Value> scalarFromLibplist(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        // libplist 2.2 keeps signed and unsigned integers in the same
        // 64 bits; a binary file stores negatives as 8-byte two's complement.
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return u > uint64_t(INT64_MAX) ? Value(static_cast<int64_t>(u)) : Value(u);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        // By pointer and length: a string may hold NUL characters, on
        // which libplist's copying getter aborts the process.
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return Value(s ? std::string(s, length) : std::string());
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return Value(Date{static_cast<int64_t>(sec) + kAppleEpochOffset});
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        Data d(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + length);
        std::free(bytes);
        return Value(std::move(d));
    }
    default:
        return std::nullopt;
    }
}

// Converts libplist's tree into ours without recursion; the depth is already
// bounded by checkBinaryPlist.
std::optional<Value> fromLibplist(plist_t root) {
    struct Frame {
        plist_t node;
        bool isDict;
        uint32_t next = 0;
        uint32_t size = 0;
        plist_dict_iter iter = nullptr;
        Array array;
        Dictionary dict;
        std::string pendingKey;
    };
    std::vector<Frame> stack;
    std::optional<Value> result;
    auto open = [&](plist_t node) {
        Frame f;
        f.node = node;
        f.isDict = plist_get_node_type(node) == PLIST_DICT;
        if (f.isDict)
            plist_dict_new_iter(node, &f.iter);
        else
            f.size = plist_array_get_size(node);
        stack.push_back(std::move(f));
    };
    auto deliver = [&](Value v) {
        if (stack.empty()) {
            result = std::move(v);
            return;
        }
        Frame& top = stack.back();
        if (top.isDict)
            DictionaryAccess::entries(top.dict).emplace_back(std::move(top.pendingKey),
                                                             std::move(v));
        else
            top.array.push_back(std::move(v));
    };
    auto type = plist_get_node_type(root);
    if (type != PLIST_ARRAY && type != PLIST_DICT) {
        return scalarFromLibplist(root);
    }
    open(root);
    bool ok = true;
    while (!stack.empty() && ok) {
        Frame& top = stack.back();
        plist_t child = nullptr;
        if (top.isDict) {
            char* key = nullptr;
            plist_dict_next_item(top.node, top.iter, &key, &child);
            if (child) {
                top.pendingKey = key ? key : "";
            }
            std::free(key);
        } else if (top.next < top.size) {
            child = plist_array_get_item(top.node, top.next++);
        }
        if (!child) {
            Frame done = std::move(stack.back());
            stack.pop_back();
            if (done.iter)
                std::free(done.iter);
            deliver(done.isDict ? Value(std::move(done.dict)) : Value(std::move(done.array)));
            continue;
        }
        auto childType = plist_get_node_type(child);
        if (childType == PLIST_ARRAY || childType == PLIST_DICT) {
            open(child);
        } else if (auto v = scalarFromLibplist(child)) {
            deliver(std::move(*v));
        } else {
            ok = false;
        }
    }
    for (auto& f : stack)
        if (f.iter)
            std::free(f.iter);
    if (!ok)
        return std::nullopt;
    return result;
}

} // namespace

std::optional<Value> parseBinary(std::string_view bytes) {
    if (!checkBinaryPlist(bytes))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    auto value = fromLibplist(root);
    plist_free(root);
    return value;
}

} // namespace platform::plist_detail

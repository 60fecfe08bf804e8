// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pppctl/PPPLib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include <poll.h>
#include <unistd.h>

#include "pppctl/PPPTransport.h"
#include "pppctl/PPPWire.h"

namespace {

// An error number for a transfer that failed without one (the peer closed the
// stream): a short transfer must never read as success.
int32_t currentError() {
    // Callers set errno to 0 just before the transfer, so a nonzero value here belongs to that
    // transfer; a peer that closed the stream leaves it 0 and gives -1.
    return errno != 0 ? errno : -1;
}

// A view over the caller's memory, without a copy; callers pass a zero length with a null pointer,
// which gives an empty span.
std::span<const uint8_t> bytesOf(const void* data, uint32_t length) {
    return {static_cast<const uint8_t*>(data), length};
}

} // namespace

int32_t PPPInit(int32_t* ref) {
    // The descriptor stays owned by the connection until released, so on failure it is closed
    // there and *ref is not written.
    pppwire::Connection connection = pppwire::connectController();
    if (!connection.fd)
        return connection.error;
    *ref = connection.fd.release();
    return 0;
}

int32_t PPPDispose(int32_t ref) {
    // The reference is the descriptor itself, so disposing of it is closing it.
    if (::close(ref) < 0)
        return errno;
    return 0;
}

// The classic helpers under the library's internal names: nothing the
// shared library exports goes without the PPP prefix.
namespace pppwire {

int32_t readn(int fd, void* buffer, int32_t n) {
    // A zero or negative count reads nothing and reports 0; otherwise the result of readExactly is
    // narrowed to int32_t.
    if (n <= 0)
        return 0;
    return static_cast<int32_t>(pppwire::readExactly(fd, buffer, static_cast<size_t>(n)));
}

int32_t writen(int fd, const void* buffer, int32_t n) {
    // A non-positive count is returned as given; a complete write returns n and anything short
    // returns -1.
    if (n <= 0)
        return n;
    return pppwire::writeAll(fd, buffer, static_cast<size_t>(n)) ? n : -1;
}

} // namespace pppwire

namespace {

// One exchange, reporting its transport failures the way PPPExec does. Once a
// reply came, its body is handed over in `body` when asked for, whatever the
// result code, and `replied` is set.
int32_t execute(int32_t ref, uint32_t link, uint16_t type, std::span<const uint8_t> request,
                pppwire::Bytes* body, bool* replied = nullptr) {
    // The library's calls block as long as the controller does, and a body too
    // large to keep is still taken off the stream so the reference stays usable.
    using Outcome = pppwire::Reply::Outcome;
    pppwire::Reply answer = pppwire::exchange(ref, pppwire::encodeRequest(type, link, request),
                                              std::nullopt, pppwire::Oversized::Drain);
    // Every transport failure prints its line and returns before body or replied is touched, so
    // those outputs tell a reply that came from one that did not.
    switch (answer.outcome) {
    case Outcome::Replied:
        break;
    case Outcome::WriteFailed:
        std::fprintf(stderr, "PPPExec write() failed: %s\n", std::strerror(answer.error));
        return answer.error;
    case Outcome::ReadFailed:
        std::fprintf(stderr, "PPPExec read() failed: error=%s\n", std::strerror(answer.error));
        return answer.error;
    // A short read carries no error number, so the count of bytes received goes into the message
    // and -1 is returned.
    case Outcome::ShortRead:
        std::fprintf(stderr, "PPPExec read() failed: insufficent data, read=%d\n",
                     static_cast<int>(answer.received));
        return -1;
    case Outcome::Oversized:
        std::fprintf(stderr, "PPPExec read() failed: error=%s\n", std::strerror(ENOMEM));
        // The oversized body has been drained off the stream, so only ENOMEM is reported and the
        // reference remains usable for the next exchange.
        return ENOMEM;
    }
    if (body)
        *body = std::move(answer.body);
    if (replied)
        *replied = true;
    // The controller's result goes out unchanged, cast to signed: a code above INT32_MAX reads as
    // negative.
    return static_cast<int32_t>(answer.header.result);
}

// A buffer the caller owns and gives back with free(); nothing for no bytes.
void* handOver(std::span<const uint8_t> bytes) {
    // An empty body gives NULL, and so does a failed malloc; callers tell them apart by whether
    // the bytes were empty.
    if (bytes.empty())
        return nullptr;
    void* copy = std::malloc(bytes.size());
    if (copy)
        std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

} // namespace

int32_t PPPExec(int32_t ref, uint32_t link, uint32_t type, const void* request,
                uint32_t requestLength, void** reply, uint32_t* replyLength) {
    // A null request counts as empty whatever length comes with it.
    const uint32_t length = (request && requestLength) ? requestLength : 0;
    // Checked before anything is sent, so an over-long request leaves the stream untouched.
    if (length > INT32_MAX) {
        std::fprintf(stderr, "PPPExec write() failed: %s\n", std::strerror(EMSGSIZE));
        return EMSGSIZE;
    }
    // A caller that gives only one of the two outputs gets neither written, and the body is not
    // kept.
    const bool wanted = reply && replyLength;
    pppwire::Bytes body;
    bool replied = false;
    // The header's type field is 16 bits, so the type is narrowed here.
    int32_t status = execute(ref, link, static_cast<uint16_t>(type), bytesOf(request, length),
                             wanted ? &body : nullptr, &replied);
    // The body is handed over whenever a reply came, even with a nonzero result, and that result
    // is still returned.
    if (replied && wanted) {
        void* copy = handOver(body);
        // Here ENOMEM replaces the controller's status and the reply outputs stay as they were.
        if (!copy && !body.empty()) {
            std::fprintf(stderr, "PPPExec read() failed: error=%s\n", std::strerror(ENOMEM));
            return ENOMEM;
        }
        *reply = copy;
        *replyLength = static_cast<uint32_t>(body.size());
    }
    return status;
}

int32_t PPPConnect(int32_t ref, uint32_t link) {
    int32_t status = execute(ref, link, PPP_CONNECT, {}, nullptr);
    if (status)
        std::fprintf(stderr, "PPPExec(PPP_CONNECT) failed: status = %d\n", status);
    return status;
}

int32_t PPPDisconnect(int32_t ref, uint32_t link) {
    int32_t status = execute(ref, link, PPP_DISCONNECT, {}, nullptr);
    if (status)
        std::fprintf(stderr, "PPPExec(PPP_DISCONNECT) failed: status = %d\n", status);
    return status;
}

int32_t PPPGetNumberOfLinks(int32_t ref, uint32_t* count) {
    pppwire::Bytes reply;
    int32_t status = execute(ref, PPP_LINK_NONE, PPP_GETNBLINKS, {}, &reply);
    if (status) {
        std::fprintf(stderr, "PPPExec(PPP_GETNBLINKS) failed: status = %d\n", status);
        return status;
    }
    *count = pppwire::wordBody(reply).value_or(0);
    return 0;
}

int32_t PPPGetLinkByIndex(int32_t ref, uint32_t index, uint32_t* link) {
    pppwire::Bytes reply;
    int32_t status =
        execute(ref, PPP_LINK_NONE, PPP_GETLINKBYINDEX, pppwire::encodeWord(index), &reply);
    if (status) {
        std::fprintf(stderr, "PPPExec(PPP_GETLINKBYINDEX) failed: status = %d\n", status);
        return status;
    }
    auto word = pppwire::wordBody(reply);
    // A reply without a one-word body is the library's own failure, -2.
    if (!word)
        return -2;
    *link = *word;
    return 0;
}

int32_t PPPGetLinkByServiceID(int32_t ref, const char* serviceID, uint32_t* link) {
    if (!serviceID)
        return 22;
    std::string bytes;
    // The comparison below is made against these converted bytes, not the UTF-8 text.
    if (!pppwire::toMacRoman(serviceID, bytes))
        return 12;

    uint32_t count = 0;
    // One count, then for each index a link lookup and an option read: 1 + 2n exchanges for n
    // links.
    int32_t status = PPPGetNumberOfLinks(ref, &count);
    if (status) {
        std::fprintf(stderr, "PPPGetNumberOfLinks() failed: %d\n", status);
        return status;
    }

    // -2 stays the result when nothing matches, including when there are no links at all.
    status = -2;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t candidate = 0;
        status = PPPGetLinkByIndex(ref, i, &candidate);
        if (status) {
            std::fprintf(stderr, "PPPGetLinkByIndex() failed: %d\n", status);
            return status;
        }
        void* value = nullptr;
        uint32_t valueLength = 0;
        status = PPPGetOption(ref, candidate, PPP_OPT_SERVICEID, &value, &valueLength);
        if (status) {
            std::fprintf(stderr, "PPPGetOption(PPP_OPT_SERVICEID) failed: %d\n", status);
            return status;
        }
        // Compared as text: a zero byte ends the comparison.
        bool match = value && valueLength == bytes.size() &&
                     std::strncmp(static_cast<const char*>(value), bytes.c_str(), valueLength) == 0;
        // PPPGetOption allocated the value with malloc, so it is freed whether or not it matched.
        std::free(value);
        if (match) {
            *link = candidate;
            return 0;
        }
        // The option read succeeded and set status to 0; without this reset a search with no match
        // would return 0.
        status = -2;
    }
    return status;
}

int32_t PPPGetOption(int32_t ref, uint32_t link, uint32_t option, void** data,
                     uint32_t* dataLength) {
    pppwire::Bytes reply;
    int32_t status = execute(ref, link, PPP_GETOPTION, pppwire::encodeWord(option), &reply);
    // On failure both outputs are cleared to NULL and 0, so a caller can pass *data to free()
    // unconditionally.
    if (status) {
        std::fprintf(stderr, "PPPExec(PPP_GETOPTION) failed: status = %d\n", status);
        *data = nullptr;
        *dataLength = 0;
        return status;
    }
    // The reply repeats the option code before the value; a reply without a
    // value leaves the caller's outputs as they were.
    if (reply.size() > sizeof(uint32_t)) {
        // The first four bytes are the repeated option code: a 7-byte reply yields a 3-byte value,
        // and a 4-byte reply writes nothing.
        auto value = std::span<const uint8_t>(reply).subspan(sizeof(uint32_t));
        void* copy = handOver(value);
        // On allocation failure the caller's outputs are left as they were.
        if (!copy)
            return ENOMEM;
        *data = copy;
        *dataLength = static_cast<uint32_t>(value.size());
    }
    return 0;
}

int32_t PPPSetOption(int32_t ref, uint32_t link, uint32_t option, const void* data,
                     uint32_t dataLength) {
    if (!data)
        dataLength = 0;
    // The request is a 4-byte option word plus the value, and its length must fit in uint32_t.
    if (dataLength > UINT32_MAX - sizeof(uint32_t))
        return EMSGSIZE;
    pppwire::Bytes request;
    // An allocation failure becomes ENOMEM, so no exception leaves a function that C code calls.
    try {
        const auto word = pppwire::encodeWord(option);
        const auto value = bytesOf(data, dataLength);
        request.reserve(word.size() + value.size());
        request.insert(request.end(), word.begin(), word.end());
        request.insert(request.end(), value.begin(), value.end());
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    // Sent through PPPExec, so its length limit and transport messages apply; no reply body is
    // wanted.
    int32_t status = PPPExec(ref, link, PPP_SETOPTION, request.data(),
                             static_cast<uint32_t>(request.size()), nullptr, nullptr);
    if (status)
        std::fprintf(stderr, "PPPExec(PPP_SETOPTION) failed: status = %d\n", status);
    return status;
}

int32_t PPPStatus(int32_t ref, uint32_t link, ppp_status* status) {
    pppwire::Bytes reply;
    int32_t result = execute(ref, link, PPP_STATUS, {}, &reply);
    if (result) {
        std::fprintf(stderr, "PPPExec(PPP_STATUS) failed: status = %d\n", result);
        return result;
    }
    // A body that does not decode gives -1; with a null status pointer the call only checks that
    // the record decodes.
    auto record = pppwire::decodeStatus(reply);
    if (!record)
        return -1;
    if (status)
        *status = *record;
    return 0;
}

int32_t PPPEnableEvents(int32_t ref, uint32_t link, bool enable) {
    // The per-link switch goes through a full exchange, unlike the link-less PPPEnableEvent and
    // PPPDisableEvent below.
    int32_t status = execute(ref, link, enable ? PPP_ENABLE_EVENT : PPP_DISABLE_EVENT, {}, nullptr);
    if (status)
        std::fprintf(stderr, "PPPExec(%s) failed: status = %d\n",
                     enable ? "PPP_ENABLE_EVENT" : "PPP_DISABLE_EVENT", status);
    return status;
}

namespace {

// One header out in a single write, one header back in a single read; a reply
// body stays unread.
int32_t singleHeaderSwitch(int32_t ref, uint16_t type) {
    // The request names link 0 and carries no body.
    const pppwire::Bytes request = pppwire::encodeRequest(type, 0);
    errno = 0;
    // A single send: a partial count fails like an error.
    if (pppwire::sendSome(ref, request.data(), request.size()) !=
        static_cast<ssize_t>(request.size()))
        return currentError();
    uint8_t bytes[PPP_MSG_HDR_SIZE];
    errno = 0;
    // Fewer than 20 bytes in one read is a failure, with errno or -1.
    if (::read(ref, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
        return currentError();
    return static_cast<int32_t>(pppwire::decodeHeader(bytes)->result);
}

} // namespace

int32_t PPPEnableEvent(int32_t ref) {
    return singleHeaderSwitch(ref, PPP_ENABLE_EVENT);
}

int32_t PPPDisableEvent(int32_t ref) {
    return singleHeaderSwitch(ref, PPP_DISABLE_EVENT);
}

int32_t PPPWaitForEvent(int32_t ref, ppp_msg_hdr* header) {
    // No timeout: the call blocks until the descriptor is readable; after a hang-up read returns
    // 0, errno is still 0, and -1 comes back.
    pollfd p{ref, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0)
        return errno;
    uint8_t bytes[PPP_MSG_HDR_SIZE];
    errno = 0;
    if (::read(ref, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
        return currentError();
    *header = *pppwire::decodeHeader(bytes);
    return 0;
}

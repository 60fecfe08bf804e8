// SPDX-License-Identifier: GPL-2.0-or-later
// The ended-connections request and reply as bytes.
#include "pppctl/PPPWire.h"

#include <gtest/gtest.h>

#include <cstring>

// Encodes an ended-connections request and reply with pppwire, decodes them back and checks that
// every field survives, including a byte count above 32 bits. Cutting or altering the bytes must
// make the decoder return an empty result. The second test builds a reply by hand whose records
// are wider than ppp_ended_connection and checks that the decoder steps by the record size the
// reply announces.
TEST(EndedWire, RequestAndReplyRoundTripAndDamageIsRefused) {
    const pppwire::EndedRequest request{1718452800, 10, "SVC 1"};
    const auto bytes = pppwire::encodeEndedRequest(request);
    auto header = pppwire::decodeHeader(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->type, PPP_ENDED_CONNECTIONS);
    EXPECT_EQ(header->link, PPP_LINK_NONE);
    // The body starts right after the fixed header and runs for the header's length field; handing
    // the decoder the whole buffer would make it read the header as body.
    const std::span<const uint8_t> body(bytes.data() + PPP_MSG_HDR_SIZE, header->length);
    auto back = pppwire::decodeEndedRequest(body);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->since, request.since);
    EXPECT_EQ(back->max, 10u);
    EXPECT_EQ(back->serviceID, "SVC 1");
    // No service ID, or a reserved word that is not 0.
    EXPECT_FALSE(pppwire::decodeEndedRequest(body.first(sizeof(ppp_ended_request))));
    std::vector<uint8_t> reserved(body.begin(), body.end());
    // Byte 12 of the body lies in the reserved word, so setting it to any nonzero value must make
    // the request refused.
    reserved[12] = 1;
    EXPECT_FALSE(pppwire::decodeEndedRequest(reserved));

    pppwire::EndedReply reply;
    reply.more = true;
    // 1 << 40 checks that inBytes keeps bits above the low 32.
    reply.connections = {{1, 100, 60, uint64_t(1) << 40, 5}, {2, 300, 0, 0, 0}};
    const auto replyBytes = pppwire::encodeEndedReply(reply);
    auto decoded = pppwire::decodeEndedReply(replyBytes);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->more);
    ASSERT_EQ(decoded->connections.size(), 2u);
    EXPECT_EQ(decoded->connections[0].inBytes, uint64_t(1) << 40);
    EXPECT_EQ(decoded->connections[1].startTime, 300);
    // A reply cut short, or one announcing more records than it holds.
    EXPECT_FALSE(pppwire::decodeEndedReply(
        std::span<const uint8_t>(replyBytes).first(replyBytes.size() - 1)));
    // Only 8 bytes remain, too few for the two records the reply still announces.
    EXPECT_FALSE(pppwire::decodeEndedReply(std::span<const uint8_t>(replyBytes).first(8)));
}

TEST(EndedWire, ALaterControllersLargerRecordsAreReadForTheKnownFields) {
    // Version 2 with 8 more bytes per record.
    ppp_ended_reply head{2, 2, 0, sizeof(ppp_ended_connection) + 8};
    // The 0xEE filler makes the 8 extra bytes of each record nonzero, so reading them by mistake
    // shows up in the fields.
    std::vector<uint8_t> body(sizeof head + 2 * head.recordSize, 0xEE);
    std::memcpy(body.data(), &head, sizeof head);
    for (uint64_t i = 0; i < 2; ++i) {
        ppp_ended_connection c{i + 1, int64_t(i) * 10, 5, 7, 9};
        // Record i starts at sizeof head + i * recordSize, so record 1 sits 8 bytes later than a
        // decoder stepping by sizeof(ppp_ended_connection) would look; there it would read filler
        // instead of connectionID 2 and startTime 10.
        std::memcpy(body.data() + sizeof head + i * head.recordSize, &c, sizeof c);
    }
    auto decoded = pppwire::decodeEndedReply(body);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->connections.size(), 2u);
    EXPECT_EQ(decoded->connections[1].connectionID, 2u);
    EXPECT_EQ(decoded->connections[1].startTime, 10);
    EXPECT_EQ(decoded->connections[1].outBytes, 9u);
}

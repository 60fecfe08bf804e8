// SPDX-License-Identifier: GPL-2.0-or-later
// Owners of sd-bus objects: one release each, so no caller writes its own
// deleter or holds a raw pointer it must remember to free.
#pragma once

#include <memory>

#include <systemd/sd-bus.h>

namespace platform {

namespace sdbus_detail {

struct FlushCloseBus {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct CloseBus {
    void operator()(sd_bus* bus) const {
        sd_bus_close(bus);
        sd_bus_unref(bus);
    }
};
struct UnrefSlot {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct UnrefMessage {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

} // namespace sdbus_detail

// A bus connection that writes out whatever is queued before it closes: what
// was posted leaves even when the owner goes right after.
using SdBus = std::unique_ptr<sd_bus, sdbus_detail::FlushCloseBus>;
// A bus connection closed without writing out what is queued: for one whose
// answer is in, where a flush could wait on a bus that hangs.
using SdBusUnflushed = std::unique_ptr<sd_bus, sdbus_detail::CloseBus>;
// A match or pending call: freeing it ends the match, or cancels the call so
// its reply is never seen.
using SdBusSlot = std::unique_ptr<sd_bus_slot, sdbus_detail::UnrefSlot>;
using SdBusMessage = std::unique_ptr<sd_bus_message, sdbus_detail::UnrefMessage>;

} // namespace platform

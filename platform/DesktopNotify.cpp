#include "platform/DesktopNotify.h"

#include "platform/SdBus.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <systemd/sd-bus.h>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Urgency hint values of the notification protocol.
constexpr uint8_t kNormalUrgency = 1;
constexpr uint8_t kCriticalUrgency = 2;

struct Answer {
    bool done = false;
    DesktopNotifyResult result;
};

int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* answer = static_cast<Answer*>(userdata);
    answer->done = true;
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (!error) {
        answer->result = {DesktopNotifyResult::Delivered, {}};
        return 0;
    }
    answer->result.status = DesktopNotifyResult::NoService;
    if (sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
        answer->result.reason = "no notification service on the session bus";
    else if (sd_bus_error_has_name(error, SD_BUS_ERROR_TIMEOUT) ||
             sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY))
        answer->result.reason = "the notification service did not answer in time";
    else if (sd_bus_error_has_name(error, SD_BUS_ERROR_DISCONNECTED) ||
             sd_bus_error_has_name(error, SD_BUS_ERROR_NO_SERVER))
        answer->result.reason = "the notification service went away";
    else if (std::string_view(error->name).starts_with("org.freedesktop.DBus.Error.Spawn.") ||
             sd_bus_error_has_name(error, SD_BUS_ERROR_LIMITS_EXCEEDED) ||
             sd_bus_error_has_name(error, SD_BUS_ERROR_NO_MEMORY))
        // The bus could not start a service for the name, or had no room:
        // another time it may.
        answer->result.reason = std::string("no notification service could be started: ") +
                                (error->message ? error->message : error->name);
    else {
        answer->result.status = DesktopNotifyResult::Refused;
        answer->result.reason = std::string("the notification service refused it: ") +
                                (error->message ? error->message : error->name);
    }
    return 0;
}

// The text with every byte that is not part of well-formed UTF-8 (and every
// NUL, which would end the string early) as U+FFFD.
std::string wellFormed(std::string_view text) {
    if (utf8::isValid(text) && text.find('\0') == std::string_view::npos)
        return std::string(text);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char32_t c = utf8::decodeOrReplace(text, i);
        utf8::append(c == 0 ? utf8::kReplacement : c, out);
    }
    return out;
}

int appendNotify(sd_bus_message* m, const DesktopNotice& notice) {
    const std::string summary = wellFormed(notice.summary);
    const std::string body = wellFormed(notice.body);
    int r = sd_bus_message_append(m, "susss", kDesktopAppName, uint32_t{0}, kDesktopAppIcon,
                                  summary.c_str(), body.c_str());
    if (r >= 0)
        r = sd_bus_message_append(m, "as", 0);
    if (r >= 0)
        r = sd_bus_message_append(m, "a{sv}", 2, "urgency", "y",
                                  notice.urgent ? kCriticalUrgency : kNormalUrgency,
                                  "desktop-entry", "s", kDesktopAppIcon);
    if (r >= 0)
        r = sd_bus_message_append(m, "i", int32_t{-1}); // the service's own default
    return r;
}

DesktopNotifyResult failure(DesktopNotifyResult::Status status, const char* what, int error) {
    return {status, std::string(what) + (error ? std::string(": ") + std::strerror(error) : "")};
}

} // namespace

DesktopNotifyResult sendDesktopNotice(const DesktopNotice& notice,
                                      std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + limit;
    // Outlives the connection, whose reply slot points at it until freed.
    Answer answer;

    sd_bus* raw = nullptr;
    int r = sd_bus_open_user(&raw);
    if (r < 0)
        return failure(DesktopNotifyResult::NoBus, "no session bus", -r);
    // Closed unflushed: nothing is left to write once the answer is in, and
    // a flush could wait on a bus that hangs.
    SdBusUnflushed bus(raw);

    sd_bus_message* rawMessage = nullptr;
    r = sd_bus_message_new_method_call(bus.get(), &rawMessage, kService, kPath, kInterface,
                                       "Notify");
    SdBusMessage message(rawMessage);
    if (r >= 0) {
        r = appendNotify(message.get(), notice);
        // Nothing about this notice would go better at another try.
        if (r < 0)
            return failure(DesktopNotifyResult::Refused, "the notice cannot be put into a call",
                           -r);
    }
    // The call leaves once the connection is set up; its own timeout makes
    // sd-bus answer it with an error when the service keeps silent.
    if (r >= 0)
        r = sd_bus_call_async(
            bus.get(), nullptr, message.get(), onReply, &answer,
            static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(limit).count()));
    if (r < 0)
        return failure(DesktopNotifyResult::NoBus, "cannot send on the session bus", -r);

    while (!answer.done) {
        r = sd_bus_process(bus.get(), nullptr);
        // An error before the bus greeted us is a bus that is not there; one
        // after, a bus that went away under the call.
        if (r < 0)
            return failure(sd_bus_is_ready(bus.get()) > 0 ? DesktopNotifyResult::NoService
                                                          : DesktopNotifyResult::NoBus,
                           "the session bus connection failed", -r);
        if (answer.done)
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
        if (left <= 0) {
            if (sd_bus_is_ready(bus.get()) > 0)
                return {DesktopNotifyResult::NoService,
                        "the notification service did not answer in time"};
            return {DesktopNotifyResult::NoBus, "the session bus did not answer in time"};
        }
        if (r > 0)
            continue;
        r = sd_bus_wait(bus.get(), static_cast<uint64_t>(left));
        if (r < 0 && r != -EINTR)
            return failure(DesktopNotifyResult::NoBus, "cannot wait on the session bus", -r);
    }
    return answer.result;
}

} // namespace platform

// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/DesktopNotify.h"

#include "platform/RunLoop.h"
#include "platform/SdBus.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cstdlib>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <vector>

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
    // Notify's answer: the notice's number. GetCapabilities': the list.
    std::vector<std::string> capabilities;
};

int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* answer = static_cast<Answer*>(userdata);
    answer->done = true;
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (!error) {
        answer->result = {DesktopNotifyResult::Delivered, {}};
        const char* signature = sd_bus_message_get_signature(reply, 1);
        if (signature && std::string_view(signature) == "u") {
            uint32_t id = 0;
            if (sd_bus_message_read(reply, "u", &id) >= 0)
                answer->result.id = id;
        } else if (signature && std::string_view(signature) == "as") {
            char** list = nullptr;
            if (sd_bus_message_read_strv(reply, &list) >= 0 && list) {
                for (char** item = list; *item; ++item) {
                    answer->capabilities.emplace_back(*item);
                    free(*item);
                }
                free(list);
            }
        }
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

int appendNotify(sd_bus_message* m, const DesktopNotice& notice, bool withActions) {
    const std::string summary = wellFormed(notice.summary);
    const std::string body = wellFormed(notice.body);
    int r = sd_bus_message_append(m, "susss", kDesktopAppName, uint32_t{0}, kDesktopAppIcon,
                                  summary.c_str(), body.c_str());
    // Actions go as pairs: the key, then the label.
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "s");
    if (withActions)
        for (const DesktopAction& action : notice.actions) {
            if (r >= 0)
                r = sd_bus_message_append(m, "s", wellFormed(action.key).c_str());
            if (r >= 0)
                r = sd_bus_message_append(m, "s", wellFormed(action.label).c_str());
        }
    if (r >= 0)
        r = sd_bus_message_close_container(m);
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

// Sends `message` on `bus` and waits for the answer until `end`.
DesktopNotifyResult callUntil(sd_bus* bus, sd_bus_message* message,
                              std::chrono::steady_clock::time_point end, Answer& answer) {
    using Clock = std::chrono::steady_clock;
    const auto limit = std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count());
    // The call leaves once the connection is set up; its own timeout makes
    // sd-bus answer it with an error when the service keeps silent.
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_call_async(bus, &slot, message, onReply, &answer, static_cast<uint64_t>(limit));
    if (r < 0)
        return failure(DesktopNotifyResult::NoBus, "cannot send on the session bus", -r);
    // The slot goes with this call, so that a late answer never reaches an
    // Answer that is gone.
    SdBusSlot owned(slot);

    while (!answer.done) {
        r = sd_bus_process(bus, nullptr);
        // An error before the bus greeted us is a bus that is not there; one
        // after, a bus that went away under the call.
        if (r < 0)
            return failure(sd_bus_is_ready(bus) > 0 ? DesktopNotifyResult::NoService
                                                    : DesktopNotifyResult::NoBus,
                           "the session bus connection failed", -r);
        if (answer.done)
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
        if (left <= 0) {
            if (sd_bus_is_ready(bus) > 0)
                return {DesktopNotifyResult::NoService,
                        "the notification service did not answer in time"};
            return {DesktopNotifyResult::NoBus, "the session bus did not answer in time"};
        }
        if (r > 0)
            continue;
        r = sd_bus_wait(bus, static_cast<uint64_t>(left));
        if (r < 0 && r != -EINTR)
            return failure(DesktopNotifyResult::NoBus, "cannot wait on the session bus", -r);
    }
    return answer.result;
}

// Whether the service shows buttons. A service that cannot say is sent the
// notice without them; the Notify call then tells what is wrong.
bool showsActions(sd_bus* bus, std::chrono::steady_clock::time_point end) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, kService, kPath, kInterface, "GetCapabilities") <
        0)
        return false;
    SdBusMessage message(raw);
    Answer answer;
    const DesktopNotifyResult result = callUntil(bus, message.get(), end, answer);
    if (result.status != DesktopNotifyResult::Delivered)
        return false;
    return std::find(answer.capabilities.begin(), answer.capabilities.end(), "actions") !=
           answer.capabilities.end();
}

DesktopNotifyResult notifyOn(sd_bus* bus, const DesktopNotice& notice,
                             std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const bool withActions = !notice.actions.empty() && showsActions(bus, end);
    sd_bus_message* rawMessage = nullptr;
    int r = sd_bus_message_new_method_call(bus, &rawMessage, kService, kPath, kInterface, "Notify");
    SdBusMessage message(rawMessage);
    if (r < 0)
        return failure(DesktopNotifyResult::NoBus, "cannot send on the session bus", -r);
    r = appendNotify(message.get(), notice, withActions);
    // Nothing about this notice would go better at another try.
    if (r < 0)
        return failure(DesktopNotifyResult::Refused, "the notice cannot be put into a call", -r);
    Answer answer;
    return callUntil(bus, message.get(), end, answer);
}

} // namespace

DesktopNotifyResult sendDesktopNotice(const DesktopNotice& notice,
                                      std::chrono::milliseconds limit) {
    sd_bus* raw = nullptr;
    int r = sd_bus_open_user(&raw);
    if (r < 0)
        return failure(DesktopNotifyResult::NoBus, "no session bus", -r);
    // Closed unflushed: nothing is left to write once the answer is in, and
    // a flush could wait on a bus that hangs.
    SdBusUnflushed bus(raw);
    return notifyOn(bus.get(), notice, limit);
}

struct DesktopNotifier::Bus {
    SdBusUnflushed bus;
    SdBusSlot match;
    DesktopNotifier* owner = nullptr;
    ~Bus() {
        match.reset();
        if (bus)
            sd_bus_detach_event(bus.get());
    }
};

DesktopNotifier::DesktopNotifier(RunLoop& loop, ActionHandler handler)
    : loop_(loop), handler_(std::move(handler)) {}

DesktopNotifier::~DesktopNotifier() = default;

DesktopNotifyResult DesktopNotifier::send(const DesktopNotice& notice,
                                          std::chrono::milliseconds limit) {
    if (bus_ && sd_bus_is_open(bus_->bus.get()) <= 0)
        bus_.reset();
    if (!bus_) {
        sd_bus* raw = nullptr;
        int r = sd_bus_open_user(&raw);
        if (r < 0)
            return failure(DesktopNotifyResult::NoBus, "no session bus", -r);
        auto fresh = std::make_unique<Bus>();
        fresh->bus.reset(raw);
        fresh->owner = this;
        const sd_bus_message_handler_t onActionInvoked = [](sd_bus_message* m, void* userdata,
                                                            sd_bus_error*) -> int {
            DesktopNotifier* self = static_cast<Bus*>(userdata)->owner;
            uint32_t id = 0;
            const char* key = nullptr;
            if (sd_bus_message_read(m, "us", &id, &key) < 0 || !key)
                return 0;
            // Handed on from the loop: a signal read while a notice is being
            // sent must not reach the sender in the middle of its work.
            self->heard_.emplace_back(id, key);
            if (!self->handOnDue_) {
                self->handOnDue_ = true;
                self->handOn_ = self->loop_.addTimer(std::chrono::microseconds(0), false, [self] {
                    self->handOnDue_ = false;
                    auto heard = std::move(self->heard_);
                    self->heard_.clear();
                    for (const auto& [id, key] : heard)
                        self->handler_(id, key);
                });
            }
            return 0;
        };
        // Buttons are heard from any sender: the numbers tell ours apart.
        sd_bus_slot* match = nullptr;
        r = sd_bus_match_signal(raw, &match, nullptr, kPath, kInterface, "ActionInvoked",
                                onActionInvoked, fresh.get());
        fresh->match.reset(match);
        if (r >= 0)
            r = sd_bus_attach_event(raw, loop_.event(), SD_EVENT_PRIORITY_NORMAL);
        if (r < 0)
            return failure(DesktopNotifyResult::NoBus, "cannot listen on the session bus", -r);
        bus_ = std::move(fresh);
    }
    DesktopNotifyResult result = notifyOn(bus_->bus.get(), notice, limit);
    if (result.status == DesktopNotifyResult::NoBus)
        bus_.reset();
    return result;
}

} // namespace platform

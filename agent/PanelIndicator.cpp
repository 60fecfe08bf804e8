// SPDX-License-Identifier: GPL-2.0-or-later
#include "agent/PanelIndicator.h"

#include "platform/Log.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace {

// The interfaces the two exported objects answer under, and the title the panel shows for the item
// and at the head of its tooltip.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kTitle = "Dial Ledger";

// The panel may read the tooltip as markup.
std::string escaped(std::string_view text) {
    // Only &, < and > are replaced; every other character passes as it is. For example "A<B & C"
    // becomes "A&lt;B &amp; C".
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// An empty icon pixmap list: the icons go by name, found in IconThemePath.
int appendNoPixmap(sd_bus_message* reply) {
    // Opens and at once closes an array of (iiay) structs, so it holds no elements. The first
    // negative libsystemd code is returned, else the result of the close.
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

} // namespace

// The sd-bus callbacks of both objects. It reads and changes the indicator's private state. Every
// userdata is the PanelIndicator passed as `this` when the vtables, match and call were
// registered, and `of` casts it back.
struct IndicatorBus {
    static PanelIndicator& of(void* userdata) { return *static_cast<PanelIndicator*>(userdata); }

    // The struct is the icon name, an empty pixmap list, the title and the escaped tooltip text.
    // Each step runs only while r stays non-negative, so the first failure is what is returned.
    static int toolTip(sd_bus_message* reply, const PanelIndicator& indicator) {
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0)
            r = sd_bus_message_append(reply, "s", "dial-ledger");
        if (r >= 0)
            r = appendNoPixmap(reply);
        if (r >= 0)
            r = sd_bus_message_append(reply, "ss", kTitle,
                                      escaped(indicator.model_.toolTip()).c_str());
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    // One getter serves every item property, chosen by name. Status, icon and tooltip come from
    // the current model. IconName and AttentionIconName give the same name. A name matched by none
    // of the tests, which is only the three pixmap properties, gets the empty pixmap array.
    static int itemProperty(sd_bus*, const char*, const char*, const char* property,
                            sd_bus_message* reply, void* userdata, sd_bus_error*) {
        const PanelIndicator& indicator = of(userdata);
        const std::string_view name(property);
        if (name == "Category")
            return sd_bus_message_append(reply, "s", "Communications");
        if (name == "Id")
            return sd_bus_message_append(reply, "s", "dial-ledger");
        if (name == "Title")
            return sd_bus_message_append(reply, "s", kTitle);
        if (name == "Status")
            return sd_bus_message_append(reply, "s", indicator.model_.status().c_str());
        if (name == "WindowId")
            return sd_bus_message_append(reply, "i", int32_t{0});
        if (name == "IconName" || name == "AttentionIconName")
            return sd_bus_message_append(reply, "s", indicator.model_.iconName().c_str());
        if (name == "OverlayIconName" || name == "AttentionMovieName")
            return sd_bus_message_append(reply, "s", "");
        if (name == "IconThemePath")
            return sd_bus_message_append(reply, "s", indicator.iconThemePath_.c_str());
        if (name == "ItemIsMenu")
            return sd_bus_message_append(reply, "b", 0);
        if (name == "Menu")
            return sd_bus_message_append(reply, "o", PanelIndicator::kMenuPath);
        if (name == "ToolTip")
            return toolTip(reply, indicator);
        // IconPixmap, OverlayIconPixmap, AttentionIconPixmap.
        return appendNoPixmap(reply);
    }

    // A plain click on the item runs the open action when one was given. The empty reply is sent
    // either way.
    static int onActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
        PanelIndicator& indicator = of(userdata);
        if (indicator.actions_.open)
            indicator.actions_.open();
        return sd_bus_reply_method_return(m, "");
    }

    // ContextMenu, SecondaryActivate, Scroll: the menu is served by dbusmenu,
    // the rest means nothing here.
    static int onIgnoredCall(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "");
    }

    // A watcher (re)appeared: we ask to be shown again.
    static int onWatcherOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
        // NameOwnerChanged carries the name, its old owner and its new owner. Unreadable signals,
        // and signals about any other name, are ignored. A non-empty new owner means a watcher is
        // there, so the item registers again. An empty one means it left, and clearing registered_
        // makes the next successful registration log "Shown in the panel." again.
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 ||
            std::string_view(name) != PanelIndicator::kWatcherName)
            return 0;
        if (after && *after)
            of(userdata).registerWithWatcher();
        else
            of(userdata).registered_ = false;
        return 0;
    }

    // The answer to RegisterStatusNotifierItem, so the pending call's slot is released first.
    // Errors saying no watcher exists are not logged. "Shown in the panel." is logged only when
    // going from unregistered to registered, and registered_ ends up true exactly when the answer
    // carried no error.
    static int onRegistered(sd_bus_message* m, void* userdata, sd_bus_error*) {
        PanelIndicator& indicator = of(userdata);
        indicator.registerCall_.reset();
        const sd_bus_error* error = sd_bus_message_get_error(m);
        // No watcher on the bus is the usual case without a panel: nothing to say.
        if (error && !sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) &&
            !sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
            platform::logf("The panel did not take the indicator: %s",
                           error->message ? error->message : error->name);
        else if (!error && !indicator.registered_)
            platform::logLine("Shown in the panel.");
        indicator.registered_ = !error;
        return 0;
    }

    // Fixed answers: dbusmenu version 3, left-to-right, normal status. The only other property in
    // kMenuVtable is IconThemePath, which gets an empty string array.
    static int menuProperty(sd_bus*, const char*, const char*, const char* property,
                            sd_bus_message* reply, void*, sd_bus_error*) {
        const std::string_view name(property);
        if (name == "Version")
            return sd_bus_message_append(reply, "u", uint32_t{3});
        if (name == "TextDirection")
            return sd_bus_message_append(reply, "s", "ltr");
        if (name == "Status")
            return sd_bus_message_append(reply, "s", "normal");
        return sd_bus_message_append(reply, "as", 0); // IconThemePath
    }

    // Reads the parent id and the depth; a negative depth means no limit. The requested property
    // names are not read, and every property is sent. An unknown parent gets InvalidArgs. The
    // reply is built by hand because the layout nests: the revision, then the subtree from
    // appendLayout. It is then sent directly.
    static int onGetLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        const PanelIndicator& indicator = of(userdata);
        int32_t parent = 0, depth = -1;
        int r = sd_bus_message_read(m, "ii", &parent, &depth);
        if (r < 0)
            return r;
        if (!indicator.known(parent))
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
        sd_bus_message* raw = nullptr;
        r = sd_bus_message_new_method_return(m, &raw);
        platform::SdBusMessage reply(raw);
        if (r >= 0)
            r = sd_bus_message_append(reply.get(), "u", indicator.revision_);
        if (r >= 0)
            r = indicator.appendLayout(reply.get(), parent, depth);
        return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
    }

    // The ids arrive as a raw int32 array whose size is in bytes, so 12 bytes give 3 ids. Each id
    // is copied out with memcpy. Unknown ids are left out rather than failing the whole reply. As
    // in GetLayout, all of an item's properties are sent whatever names were asked for.
    static int onGetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
        const PanelIndicator& indicator = of(userdata);
        const void* ids = nullptr;
        size_t size = 0;
        int r = sd_bus_message_read_array(m, 'i', &ids, &size);
        if (r < 0)
            return r;
        sd_bus_message* raw = nullptr;
        r = sd_bus_message_new_method_return(m, &raw);
        platform::SdBusMessage reply(raw);
        if (r >= 0)
            r = sd_bus_message_open_container(reply.get(), 'a', "(ia{sv})");
        for (size_t i = 0; r >= 0 && i < size / sizeof(int32_t); ++i) {
            int32_t id = 0;
            std::memcpy(&id, static_cast<const char*>(ids) + i * sizeof id, sizeof id);
            if (!indicator.known(id))
                continue;
            r = sd_bus_message_open_container(reply.get(), 'r', "ia{sv}");
            if (r >= 0)
                r = sd_bus_message_append(reply.get(), "i", id);
            if (r >= 0)
                r = indicator.appendProperties(reply.get(), id);
            if (r >= 0)
                r = sd_bus_message_close_container(reply.get());
        }
        if (r >= 0)
            r = sd_bus_message_close_container(reply.get());
        return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
    }

    // Only label, enabled and type are served; any other name is an InvalidArgs error.
    static int onGetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        const PanelIndicator& indicator = of(userdata);
        int32_t id = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &name);
        if (r < 0)
            return r;
        if (!indicator.known(id))
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
        const IndicatorModel::MenuItem& item = indicator.menu_[id].item;
        const std::string_view property(name);
        if (property == "label")
            return sd_bus_reply_method_return(m, "v", "s", item.label.c_str());
        if (property == "enabled")
            return sd_bus_reply_method_return(m, "v", "b", item.enabled);
        if (property == "type")
            return sd_bus_reply_method_return(m, "v", "s",
                                              item.separator ? "separator" : "standard");
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such property");
    }

    // Any event other than "clicked" is answered and otherwise ignored.
    static int onEvent(sd_bus_message* m, void* userdata, sd_bus_error*) {
        int32_t id = 0;
        const char* event = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &event);
        if (r < 0)
            return r;
        // Answered first: what the click does may talk to the controller.
        r = sd_bus_reply_method_return(m, "");
        if (std::string_view(event) == "clicked")
            of(userdata).menuClicked(id);
        return r;
    }

    // Walks the array, keeping the ids of "clicked" events and skipping each entry's variant and
    // number. The loop stops when entering the next struct returns 0, at the array's end. A
    // malformed entry returns the error before any click has run. The reply, an empty array of
    // ids, goes out before the clicks run, for the same reason as in onEvent.
    static int onEventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
        std::vector<int32_t> clicked;
        int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
        while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
            int32_t id = 0;
            const char* event = nullptr;
            r = sd_bus_message_read(m, "is", &id, &event);
            if (r >= 0 && std::string_view(event) == "clicked")
                clicked.push_back(id);
            if (r >= 0)
                r = sd_bus_message_skip(m, "vu");
            if (r >= 0)
                r = sd_bus_message_exit_container(m);
        }
        if (r < 0)
            return r;
        r = sd_bus_reply_method_return(m, "ai", 0);
        for (int32_t id : clicked)
            of(userdata).menuClicked(id);
        return r;
    }

    // The menu is always up to date: nothing to fetch before it opens.
    static int onAboutToShow(sd_bus_message* m, void*, sd_bus_error*) {
        // False: no layout update is needed before showing.
        return sd_bus_reply_method_return(m, "b", 0);
    }
    static int onAboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
        // Two empty arrays: no ids needed updating and no ids were unknown.
        return sd_bus_reply_method_return(m, "aiai", 0, 0);
    }
};

namespace {

// Properties marked constant never change for the object's life. Status, icon and tooltip can
// change, and changed() announces them with NewStatus, NewIcon, NewAttentionIcon and NewToolTip.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", IndicatorBus::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", IndicatorBus::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", IndicatorBus::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", IndicatorBus::itemProperty, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", IndicatorBus::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", IndicatorBus::itemProperty, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", IndicatorBus::itemProperty, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", IndicatorBus::itemProperty, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", IndicatorBus::itemProperty, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", IndicatorBus::itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", IndicatorBus::itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", IndicatorBus::itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", IndicatorBus::itemProperty, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", IndicatorBus::itemProperty, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", IndicatorBus::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", IndicatorBus::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", IndicatorBus::onActivate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", IndicatorBus::onIgnoredCall, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", IndicatorBus::onIgnoredCall, 0),
    SD_BUS_METHOD("Scroll", "is", "", IndicatorBus::onIgnoredCall, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_SIGNAL("NewIconThemePath", "s", 0),
    SD_BUS_VTABLE_END,
};

// Every menu property is constant. Changes to the tree are announced only by LayoutUpdated, which
// changed() emits.
const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", IndicatorBus::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", IndicatorBus::menuProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", IndicatorBus::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", IndicatorBus::menuProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", IndicatorBus::onGetLayout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", IndicatorBus::onGetGroupProperties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", IndicatorBus::onGetProperty, 0),
    SD_BUS_METHOD("Event", "isvu", "", IndicatorBus::onEvent, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", IndicatorBus::onEventGroup, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", IndicatorBus::onAboutToShow, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", IndicatorBus::onAboutToShowGroup, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

} // namespace

// The menu is built from the default model here, so menu_[0], the root, exists before any bus
// query can arrive.
PanelIndicator::PanelIndicator(Actions actions, std::string iconThemePath)
    : actions_(std::move(actions)), iconThemePath_(std::move(iconThemePath)) {
    rebuildMenu();
}

// Each slot that carries this indicator as userdata is released first: the pending registration,
// the watcher match and both objects. Only then is the bus detached from the run loop.
PanelIndicator::~PanelIndicator() {
    registerCall_.reset();
    watcherMatch_.reset();
    menuSlot_.reset();
    itemSlot_.reset();
    if (bus_)
        sd_bus_detach_event(bus_.get());
}

// Nothing when start() fails; start() has already logged why, and the caller goes on without an
// indicator.
std::unique_ptr<PanelIndicator> PanelIndicator::create(platform::RunLoop& loop, Actions actions,
                                                       std::string iconThemePath) {
    std::unique_ptr<PanelIndicator> indicator(
        new PanelIndicator(std::move(actions), std::move(iconThemePath)));
    if (!indicator->start(loop))
        return nullptr;
    return indicator;
}

// The steps run in this order: open the session bus, export the item and the menu, ask for the bus
// name, watch the watcher's owner, attach to the run loop, then register. The name ends in the
// process ID, so process 4242 asks for "org.kde.StatusNotifierItem-4242-1". No callback is given,
// so the result of the name request is not awaited.
bool PanelIndicator::start(platform::RunLoop& loop) {
    sd_bus* raw = nullptr;
    int r = sd_bus_open_user(&raw);
    if (r < 0) {
        platform::logf("No panel indicator: no session bus (%s)", std::strerror(-r));
        return false;
    }
    bus_.reset(raw);
    busName_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    sd_bus_slot* slot = nullptr;
    r = sd_bus_add_object_vtable(bus_.get(), &slot, kItemPath, kItemInterface, kItemVtable, this);
    itemSlot_.reset(slot);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus_.get(), &slot, kMenuPath, kMenuInterface, kMenuVtable,
                                     this);
    // The slot is taken only when the add succeeded: after a failed add, slot may still hold the
    // pointer itemSlot_ already owns.
    menuSlot_.reset(r >= 0 ? slot : nullptr);
    if (r >= 0)
        r = sd_bus_request_name_async(bus_.get(), nullptr, busName_.c_str(), 0, nullptr, nullptr);
    // Only the watcher's owner changes: every other name coming and going
    // on the bus would ask the watcher again.
    if (r >= 0)
        r = sd_bus_add_match_async(bus_.get(), &slot,
                                   "type='signal',sender='org.freedesktop.DBus',"
                                   "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                                   "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                                   IndicatorBus::onWatcherOwner, nullptr, this);
    // Taken only on success, for the same reason as menuSlot_.
    watcherMatch_.reset(r >= 0 ? slot : nullptr);
    if (r >= 0)
        r = sd_bus_attach_event(bus_.get(), loop.event(), 0);
    if (r < 0) {
        platform::logf("No panel indicator: %s", std::strerror(-r));
        return false;
    }
    // Registration comes last, once the bus is attached, so that the loop dispatches its reply to
    // onRegistered.
    registerWithWatcher();
    return true;
}

// Asks the watcher to show the item under busName_, asynchronously, with the answer going to
// onRegistered. Storing the new slot in registerCall_ releases any earlier call that was still
// pending. On failure the reason is logged and registerCall_ is left empty.
void PanelIndicator::registerWithWatcher() {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus_.get(), &raw, kWatcherName, "/StatusNotifierWatcher",
                                           kWatcherName, "RegisterStatusNotifierItem");
    platform::SdBusMessage call(raw);
    // A watcher the bus would start for us is no panel.
    if (r >= 0)
        r = sd_bus_message_set_auto_start(call.get(), 0);
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "s", busName_.c_str());
    sd_bus_slot* slot = nullptr;
    if (r >= 0)
        r = sd_bus_call_async(bus_.get(), &slot, call.get(), IndicatorBus::onRegistered, this, 0);
    registerCall_.reset(r >= 0 ? slot : nullptr);
    if (r < 0)
        platform::logf("Unable to ask the panel for the indicator: %s", std::strerror(-r));
}

// An equal model changes nothing and sends no signal. The old model is kept only so that changed()
// can see which parts differ.
void PanelIndicator::update(IndicatorModel model) {
    if (model == model_)
        return;
    const IndicatorModel before = std::move(model_);
    model_ = std::move(model);
    changed(before);
}

// A signal goes out only for each part that differs. An icon change sends both NewIcon and
// NewAttentionIcon because both properties answer with the same name. Emission results are
// ignored.
void PanelIndicator::changed(const IndicatorModel& before) {
    sd_bus* bus = bus_.get();
    if (before.iconName() != model_.iconName()) {
        (void)sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewIcon", "");
        (void)sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewAttentionIcon", "");
    }
    if (before.status() != model_.status())
        (void)sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewStatus", "s",
                                 model_.status().c_str());
    if (before.toolTip() != model_.toolTip())
        (void)sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewToolTip", "");
    // Times and counts change at every poll; the menu only with a link or a stop.
    if (before.menu() != model_.menu()) {
        rebuildMenu();
        // The new revision is what later GetLayout replies carry. LayoutUpdated with parent 0
        // tells the panel to fetch the whole tree again.
        ++revision_;
        (void)sd_bus_emit_signal(bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision_,
                                 int32_t{0});
    }
}

// Flattens the model's tree into menu_, where each index is the item's dbusmenu id and entry 0 is
// the root with no item. Ids are given depth-first in order. For example, the menu [A with
// children A1 and A2, B] gives A=1, A1=2, A2=3, B=4. The root's children are then {1,4} and A's
// are {2,3}. Ids can shift with any change to the menu.
void PanelIndicator::rebuildMenu() {
    menu_.clear();
    menu_.push_back({});
    // Breadth by breadth would renumber less, but a menu this small is
    // simply numbered in order.
    auto add = [this](auto& self, int parent, const IndicatorModel::MenuItem& item) -> void {
        const int id = static_cast<int>(menu_.size());
        menu_.push_back({item, {}});
        menu_[parent].children.push_back(id);
        for (const IndicatorModel::MenuItem& child : item.children)
            self(self, id, child);
    };
    for (const IndicatorModel::MenuItem& item : model_.menu())
        add(add, 0, item);
}

// The root, unknown ids and disabled items are ignored. The item is copied, so it stays valid
// whatever the action does to menu_.
void PanelIndicator::menuClicked(int id) {
    if (!known(id) || id == 0)
        return;
    const IndicatorModel::MenuItem item = menu_[id].item;
    if (!item.enabled)
        return;
    using Action = IndicatorModel::MenuItem::Action;
    const std::function<void(const std::string&)>* perService = nullptr;
    switch (item.action) {
    case Action::None:
        return;
    case Action::Open:
        if (actions_.open)
            actions_.open();
        return;
    case Action::Connect:
        perService = &actions_.connect;
        break;
    case Action::Disconnect:
        perService = &actions_.disconnect;
        break;
    case Action::Allow:
        perService = &actions_.allowUntilCycleEnds;
        break;
    }
    // Per-service actions get the item's service ID; an action left empty is skipped.
    if (perService && *perService)
        (*perService)(item.serviceID);
}

// The root gets no label. A separator gets only its type. A disabled item adds enabled=false,
// while enabled items leave it out and so stay at the default. Any entry with children, the root
// included, is marked as a submenu.
int PanelIndicator::appendProperties(sd_bus_message* m, int id) const {
    const MenuEntry& entry = menu_[id];
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0 && id != 0 && entry.item.separator)
        r = sd_bus_message_append(m, "{sv}", "type", "s", "separator");
    else if (r >= 0 && id != 0) {
        r = sd_bus_message_append(m, "{sv}", "label", "s", entry.item.label.c_str());
        if (r >= 0 && !entry.item.enabled)
            r = sd_bus_message_append(m, "{sv}", "enabled", "b", 0);
    }
    if (r >= 0 && !entry.children.empty())
        r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// Writes (id, properties, children as variants). A depth of 0 adds no children, a negative depth
// adds all levels, and a positive depth goes down one per level. For example, depth 1 from the
// root gives the top-level items with their properties but empty child arrays. The last two closes
// end the children array and then the struct.
int PanelIndicator::appendLayout(sd_bus_message* m, int id, int depth) const {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0)
        r = sd_bus_message_append(m, "i", int32_t{id});
    if (r >= 0)
        r = appendProperties(m, id);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "v");
    if (depth != 0)
        for (int child : menu_[id].children) {
            if (r >= 0)
                r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
            if (r >= 0)
                r = appendLayout(m, child, depth < 0 ? -1 : depth - 1);
            if (r >= 0)
                r = sd_bus_message_close_container(m);
        }
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// Looks beside the running program for <dir>/../share/dial-ledger/icons and then <dir>/../icons,
// and returns the first that is a directory, made canonical. When /proc/self/exe cannot be read,
// or neither directory exists, the built-in install path is returned.
std::string PanelIndicator::iconThemePathForAgent() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path folder = program.parent_path();
        for (const std::filesystem::path& candidate :
             {folder / ".." / "share" / "dial-ledger" / "icons", folder / ".." / "icons"})
            if (std::filesystem::is_directory(candidate, error))
                return std::filesystem::weakly_canonical(candidate, error).string();
    }
    return DL_INSTALLED_ICON_THEME_PATH;
}

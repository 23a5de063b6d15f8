#include "PlatformKitLinux/x11/X11EventSystem.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/events/TapAnswer.h"
#include "PlatformKit/events/TapDelivery.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/x11/ClickCounter.h"
#include "PlatformKitLinux/x11/Connection.h"
#include "PlatformKitLinux/x11/GrabSet.h"
#include "PlatformKitLinux/x11/Layout.h"
#include "PlatformKitLinux/x11/RandR.h"

namespace pellory::platform::x11 {

namespace {

const Logger& eventsLog() {
    static const Logger logger("com.veskor.pellory", "events");
    return logger;
}

constexpr auto requestTimeout = std::chrono::seconds(2);
// How long a posted input is looked for among what comes back from the server.
constexpr auto postedLifetime = std::chrono::seconds(1);
// How long a posted keystroke waits for the user to let go of modifiers it must not carry.
constexpr auto heldModifierBound = std::chrono::seconds(3);

constexpr std::uint32_t noSymbol = 0;
constexpr std::uint32_t numLockSym = 0xff7f, scrollLockSym = 0xff14, altLeftSym = 0xffe9, altRightSym = 0xffea,
                        metaLeftSym = 0xffe7, metaRightSym = 0xffe8, superLeftSym = 0xffeb, superRightSym = 0xffec;

bool isMouseType(EventType type) {
    switch (type) {
    case EventTypes::leftMouseDown:
    case EventTypes::leftMouseUp:
    case EventTypes::rightMouseDown:
    case EventTypes::rightMouseUp:
    case EventTypes::otherMouseDown:
    case EventTypes::otherMouseUp:
    case EventTypes::scrollWheel:
    case EventTypes::mouseMoved:
    case EventTypes::leftMouseDragged:
    case EventTypes::rightMouseDragged:
    case EventTypes::otherMouseDragged: return true;
    default: return false;
    }
}

constexpr std::uint64_t motionMask = maskBit(EventTypes::mouseMoved) | maskBit(EventTypes::leftMouseDragged) |
                                     maskBit(EventTypes::rightMouseDragged) | maskBit(EventTypes::otherMouseDragged);
constexpr std::uint64_t buttonMask = maskBit(EventTypes::leftMouseDown) | maskBit(EventTypes::leftMouseUp) |
                                     maskBit(EventTypes::rightMouseDown) | maskBit(EventTypes::rightMouseUp) |
                                     maskBit(EventTypes::otherMouseDown) | maskBit(EventTypes::otherMouseUp) |
                                     maskBit(EventTypes::scrollWheel);

EventType buttonType(xcb_button_t button, bool down) {
    if (button == leftButton) return down ? EventTypes::leftMouseDown : EventTypes::leftMouseUp;
    if (button == rightButton) return down ? EventTypes::rightMouseDown : EventTypes::rightMouseUp;
    return down ? EventTypes::otherMouseDown : EventTypes::otherMouseUp;
}

bool isWheel(xcb_button_t button) { return button >= 4 && button <= 7; }

struct TapEntry {
    TapEntry(TapOptions options, std::uint64_t mask, TapCallback callback, RunLoop& loop)
        : options(options), mask(mask), calls(std::move(callback), loop) {}

    const TapOptions options;
    const std::uint64_t mask;
    std::atomic<bool> enabled{true};

    mutable std::mutex mutex;
    Swallowable swallowable;

    bool wants(EventType type) const { return enabled && (mask & maskBit(type)); }
    bool maySwallow(EventType type, const Event& event) const {
        std::lock_guard lock(mutex);
        return swallowable.covers(type, event);
    }
    Swallowable declared() const {
        std::lock_guard lock(mutex);
        return swallowable;
    }

    // What another client holds of the declaration, and who hears when that changes.
    Swallowable heldElsewhere;
    std::shared_ptr<const std::function<void()>> onHeldElsewhereChanged;
    Swallowable refused() const {
        std::lock_guard lock(mutex);
        return heldElsewhere;
    }
    // The handler to tell, when this changed anything.
    std::shared_ptr<const std::function<void()>> setRefused(Swallowable refused) {
        std::lock_guard lock(mutex);
        if (heldElsewhere == refused) return nullptr;
        heldElsewhere = std::move(refused);
        return onHeldElsewhereChanged;
    }

    TapDelivery calls;

    // Runs the callback on the tap's loop, or here when it may; the answer, given as the event
    // passes without it when the port is gone.
    std::shared_ptr<TapAnswer> deliver(EventType type, const Event& event) {
        auto answer = std::make_shared<TapAnswer>();
        calls.deliver(type, event, answer);
        return answer;
    }
};

// What the server sent, as the stream needs it (the server's own buffer is gone by then).
struct RawInput {
    std::uint16_t kind;  // XCB_INPUT_RAW_…
    std::uint32_t detail;
    xcb_timestamp_t time = 0;
    std::uint16_t source = 0;  // the slave device
};
struct GrabbedInput {
    std::uint8_t kind;  // XCB_KEY_PRESS, XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE, XCB_MOTION_NOTIFY
    std::uint8_t detail;
    std::uint16_t state;
    std::int16_t rootX, rootY;
    xcb_timestamp_t time;
};
struct MappingChanged {};
struct MonitorsChanged {};
struct Fence {
    std::shared_ptr<TapAnswer> done;
};
struct Disabled {
    std::shared_ptr<TapEntry> tap;
    EventType type;
};
struct ServerLost {};
// A key to post, sent from our thread once the grabbed events before it have gone on.
struct PostKey {
    Event event;
};
// Keystrokes waiting for held modifiers may go now.
struct PostDeferred {};
// sync()'s property change, sent behind the keys posted before it.
struct SendFence {};
// Grabs another program held are asked for again: it may have let them go, and X does not say so.
struct RetryGrabs {};
using Item = std::variant<RawInput, GrabbedInput, MappingChanged, MonitorsChanged, Fence, Disabled, ServerLost, PostKey,
                          PostDeferred, SendFence, RetryGrabs>;

// The keys the server holds, read when a key is posted.
struct HeldKeys {
    std::bitset<256> down;    // on the core keyboard: what applications see
    std::bitset<256> onTest;  // of those, the ones the XTEST keyboard holds
};

}  // namespace

struct X11EventSystem::State : std::enable_shared_from_this<X11EventSystem::State> {
    explicit State(std::shared_ptr<Connection> connection) : connection(std::move(connection)) {}

    const std::shared_ptr<Connection> connection;
    xcb_connection_t* raw() const { return connection->raw(); }

    // Fixed after setUp().
    std::string unavailable;  // why taps cannot be made; empty when they can
    bool hasXTest = false;
    // The server's keyboard for XTEST input: the keys it holds are the only ones a client can let
    // go of (a release of a key held on another device is dropped by the server).
    std::optional<std::uint16_t> testKeyboard;
    std::uint8_t inputOpcode = 0;
    std::uint8_t randrFirstEvent = 0;    // 0 without RandR
    xcb_window_t syncWindow = XCB_NONE;  // its property changes come back in order with the input
    // Root properties a window manager sets as it starts or reads its configuration again: the
    // keys it gave up are free then.
    std::vector<xcb_atom_t> windowManagerAtoms;
    xcb_atom_t activeWindowAtom = XCB_ATOM_NONE;
    // Some grab was refused at the last change of grabs.
    std::atomic<bool> anyRefused{false};
    // When a change of focus last asked again for refused grabs; the event thread's own.
    std::optional<Uptime> focusRetriedAt;
    void rootPropertyChanged(xcb_atom_t atom);

    // Of the primary monitor on the root window; read again whenever RandR reports a change.
    mutable std::mutex originMutex;
    Point origin;
    Point primaryOrigin() const {
        std::lock_guard lock(originMutex);
        return origin;
    }
    void readMonitors();

    // The stream: filled by the connection's event thread, emptied by our own thread; an item
    // that never waits, with nothing before it, the event thread handles itself. A grabbed event
    // is an item that ends when the active taps have answered (see askActive), on whichever
    // thread the last answer comes; until then the items behind it wait.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Item> queue;
    bool ending = false;
    bool handling = false;                        // an item is being handled, by our thread or by the event thread
    std::vector<std::shared_ptr<TapEntry>> taps;  // newest first
    struct Asking;
    std::shared_ptr<Asking> asking;                 // the grabbed event waiting for its taps, if any
    std::condition_variable askingMoved;            // it ends, or awaits another answer
    std::deque<std::shared_ptr<TapAnswer>> fences;  // sync() calls waiting for their property change
    std::thread thread;
    ScopedConnection subscription;
    ScopedConnection lostSubscription;

    // The keyboard and the grabs, kept by the stream thread and the declaring threads.
    std::mutex keyboardMutex;
    ModifierBits bits;
    std::array<std::uint8_t, 256> modifiersOfKey{};  // the X modifier bits each keycode sets
    std::array<std::optional<xcb_keycode_t>, 8> keyOfModifier{};
    GrabSet held;
    std::mutex grabMutex;                 // one change of grabs or selection at a time; before keyboardMutex
    std::uint32_t selectedMask = 0;       // the XI2 raw events selected on the root window
    std::bitset<256> keysDown;            // as the raw events tell, for the modifier state they lack
    std::uint16_t locked = 0;             // lock modifiers that are on
    std::bitset<256> keysWePressed;       // modifiers pressed for a posted key-down, released with its key-up
    std::bitset<256> keysDownOnTest;      // of keysDown, those the XTEST keyboard holds
    std::condition_variable keysChanged;  // keysDown changed (under keyboardMutex)
    // Held modifiers let go for a posted key-down, pressed again after its key-up unless the user
    // let go of them meanwhile.
    std::bitset<256> keysWeReleased;

    // Keystrokes waiting for the user to let go of modifiers they must not carry, in order; our
    // thread's own.
    std::deque<Event> deferred;
    std::chrono::steady_clock::time_point deferredSince;
    std::atomic<bool> hasDeferred{false};  // read on the event thread

    // The stream thread's own.
    std::bitset<32> buttonsDown;
    bool pointerGrabbed = false;  // a press of ours was swallowed: the pointer is ours until release
    ClickCounter clicks;
    // The marks of the last few raw presses, for the grabbed event the same press becomes.
    std::deque<std::pair<std::pair<std::uint16_t, std::uint32_t>, std::int64_t>> recentMarks;

    // What we posted and have not seen come back yet.
    struct Posted {
        std::uint16_t kind;  // XCB_INPUT_RAW_…
        std::uint32_t detail;
        std::int64_t userData;
        std::chrono::steady_clock::time_point expires;
    };
    std::mutex postedMutex;
    std::deque<Posted> posted;

    void setUp();
    void readKeyboard();
    void start();
    void stop();
    void onServerEvent(const xcb_generic_event_t& event);
    void enqueue(Item item);
    void handleHereOrEnqueue(Item item);
    void run();
    // False while the item waits for the taps' answers; it ends with finishItem().
    bool handle(Item& item);
    void finishItem();
    void handleRaw(const RawInput& input);
    bool handleGrabbed(const GrabbedInput& input);
    void deliverToAll(EventType type, const Event& event, bool listenOnlyOnly);
    void askActive(EventType type, const Event& event, std::function<void(bool pass)> then);
    void askNext(const std::shared_ptr<Asking>& asking);
    void answered(const std::shared_ptr<Asking>& asking, const std::shared_ptr<TapEntry>& tap, bool declared,
                  std::optional<bool> answer);
    void endAsking(const std::shared_ptr<Asking>& asking, bool pass);
    void tapsLost();
    std::optional<Point> pointer();
    std::uint16_t modifierState() const;
    std::int64_t takeMark(std::uint16_t kind, std::uint32_t detail);
    // The mark of what we posted that came back as this, or nothing when it is not ours.
    std::optional<std::int64_t> takePosted(std::uint16_t kind, std::uint32_t detail);
    void rememberMark(std::uint16_t kind, std::uint32_t detail, std::int64_t mark);
    std::int64_t markOf(std::uint16_t kind, std::uint32_t detail);
    std::int64_t ownMark(std::uint16_t kind, std::uint16_t rawKind, std::uint32_t detail);

    // Grabs and selections for the taps as they are now; from any thread but the event thread.
    void updateGrabs();
    // The grabs themselves; returns the handlers of the taps whose held-elsewhere part changed.
    std::vector<std::shared_ptr<const std::function<void()>>> regrab();
    void updateSelection();
    void fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y, std::uint16_t rawKind,
                   std::int64_t userData);
    void findTestKeyboard();
    void postNow(const Event& event);
    // On our thread: the key items at the front of the queue, posted in one server grab so that
    // no other client's input falls between a keystroke's press and release.
    void postKeys(Event first);
    // Posts one key from what the server holds now; false when it must wait for the user to let
    // go of modifiers held on a real keyboard.
    bool postKey(const Event& event, bool mayWait);
    HeldKeys readHeldKeys();
    // Whether a modifier that `event` does not want is held on a keyboard that is not XTEST's.
    bool heldOnDevice(const Event& event, const HeldKeys& held) const;
    void postDeferred();
    void dropExpired(std::chrono::steady_clock::time_point now);
};

// A grabbed event on its way through the active taps (see askActive).
struct X11EventSystem::State::Asking {
    EventType type;
    Event event;
    std::vector<std::shared_ptr<TapEntry>> taps;
    std::size_t next = 0;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(bool pass)> then;
    std::shared_ptr<TapAnswer> awaited;  // under the state's mutex
};

void X11EventSystem::State::setUp() {
    auto* c = raw();
    const auto* input = connection->extension(xcb_input_id);
    if (!input || !input->present) {
        unavailable = "the X server has no XInput extension";
    } else {
        inputOpcode = input->major_opcode;
        std::string why;
        auto version = connection->reply(xcb_input_xi_query_version(c, 2, 2), xcb_input_xi_query_version_reply,
                                         requestTimeout, &why);
        if (!version)
            unavailable = "the X server did not answer about XInput 2: " + why;
        else if ((*version)->major_version < 2 || ((*version)->major_version == 2 && (*version)->minor_version < 2))
            unavailable = "the X server's XInput is older than 2.2";
    }
    const auto* test = connection->extension(xcb_test_id);
    hasXTest = test && test->present;
    if (hasXTest && unavailable.empty()) findTestKeyboard();

    if (const auto* randr = connection->extension(xcb_randr_id); randr && randr->present) {
        randrFirstEvent = randr->first_event;
        // Selected before the first reading, so no change falls between the two.
        xcb_randr_select_input(c, connection->root(), monitorChangeMask);
    }
    readMonitors();
    for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_OB_CONFIG_FILE", "_OB_THEME"})
        windowManagerAtoms.push_back(connection->atom(name));
    activeWindowAtom = connection->atom("_NET_ACTIVE_WINDOW");
    connection->addEventMask(connection->root(), XCB_EVENT_MASK_PROPERTY_CHANGE);
    syncWindow = xcb_generate_id(c);
    const std::uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, 0, syncWindow, connection->root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &propertyChanges);
    readKeyboard();
}

void X11EventSystem::State::findTestKeyboard() {
    auto devices = connection->reply(xcb_input_xi_query_device(raw(), XCB_INPUT_DEVICE_ALL),
                                     xcb_input_xi_query_device_reply, requestTimeout);
    if (!devices) return;
    // The server names it after its master: "Virtual core XTEST keyboard".
    constexpr std::string_view suffix = " XTEST keyboard";
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices->get()); it.rem > 0;
         xcb_input_xi_device_info_next(&it)) {
        if (it.data->type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD) continue;
        const std::string_view name(xcb_input_xi_device_info_name(it.data),
                                    static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
        if (name.ends_with(suffix)) testKeyboard = it.data->deviceid;
    }
}

void X11EventSystem::State::readMonitors() {
    std::optional<XcbPointer<xcb_randr_get_monitors_reply_t>> reply;
    if (randrFirstEvent != 0) {
        Connection::ReplyError why;
        reply = connection->reply(xcb_randr_get_monitors(raw(), connection->root(), 1), xcb_randr_get_monitors_reply,
                                  requestTimeout, &why);
        // A server before RandR 1.5 refuses: the root stands for the monitor. Without an answer
        // the origin stays what it was.
        if (!reply && why.kind != Connection::ReplyError::Kind::refused) return;
    }
    const auto& screen = connection->screen();
    const auto primary =
        x11::primaryOrigin(reply ? reply->get() : nullptr, Box{0, 0, screen.width_in_pixels, screen.height_in_pixels});
    std::lock_guard lock(originMutex);
    origin = {double(primary.x), double(primary.y)};
}

// The modifier map and which modifier is Alt, Super, Num Lock and Scroll Lock.
void X11EventSystem::State::readKeyboard() {
    auto* c = raw();
    const auto* setup = xcb_get_setup(c);
    auto map = connection->reply(xcb_get_modifier_mapping(c), xcb_get_modifier_mapping_reply, requestTimeout);
    auto symbols =
        connection->reply(xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
                          xcb_get_keyboard_mapping_reply, requestTimeout);
    if (!map || !symbols) return;

    const auto symbolsOf = [&](xcb_keycode_t keycode) {
        std::vector<std::uint32_t> found;
        const int per = (*symbols)->keysyms_per_keycode;
        const auto* all = xcb_get_keyboard_mapping_keysyms(symbols->get());
        const int index = (keycode - setup->min_keycode) * per;
        if (keycode < setup->min_keycode || index + per > xcb_get_keyboard_mapping_keysyms_length(symbols->get()))
            return found;
        for (int i = 0; i < per; ++i)
            if (all[index + i] != noSymbol) found.push_back(all[index + i]);
        return found;
    };

    ModifierBits found;
    found.option = found.command = found.numLock = 0;
    std::array<std::uint8_t, 256> ofKey{};
    std::array<std::optional<xcb_keycode_t>, 8> keyOf{};
    const int per = (*map)->keycodes_per_modifier;
    const auto* keycodes = xcb_get_modifier_mapping_keycodes(map->get());
    for (int modifier = 0; modifier < 8; ++modifier) {
        const auto bit = static_cast<std::uint16_t>(1u << modifier);
        for (int i = 0; i < per; ++i) {
            const xcb_keycode_t keycode = keycodes[modifier * per + i];
            if (keycode == 0) continue;
            ofKey[keycode] |= bit;
            if (!keyOf[modifier]) keyOf[modifier] = keycode;
            if (modifier < 3) continue;  // Shift, Lock and Control are fixed
            for (auto symbol : symbolsOf(keycode)) {
                if (symbol == numLockSym) found.numLock = bit;
                if (symbol == scrollLockSym) found.scrollLock = bit;
                if ((symbol == altLeftSym || symbol == altRightSym || symbol == metaLeftSym ||
                     symbol == metaRightSym) &&
                    !found.option)
                    found.option = bit;
                if ((symbol == superLeftSym || symbol == superRightSym) && !found.command) found.command = bit;
            }
        }
    }
    if (!found.option) found.option = XCB_MOD_MASK_1;
    if (!found.command) found.command = XCB_MOD_MASK_4;

    std::lock_guard lock(keyboardMutex);
    bits = found;
    modifiersOfKey = ofKey;
    keyOfModifier = keyOf;
}

void X11EventSystem::State::start() {
    thread = std::thread([this] { run(); });
    subscription = connection->subscribe([weak = weak_from_this()](const xcb_generic_event_t& event) {
        if (auto self = weak.lock()) self->onServerEvent(event);
    });
    lostSubscription = connection->onLost([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->enqueue(ServerLost{});
    });
}

void X11EventSystem::State::stop() {
    subscription = ScopedConnection();
    lostSubscription = ScopedConnection();
    {
        std::lock_guard lock(mutex);
        ending = true;
    }
    wake.notify_one();
    if (thread.joinable()) thread.join();
    // A grabbed event still waiting for a tap goes on now: the devices wait for it.
    {
        std::unique_lock lock(mutex);
        while (asking) {
            const auto current = asking;
            const auto answer = current->awaited;
            lock.unlock();
            if (answer) answer->expire();
            lock.lock();
            askingMoved.wait(lock, [&] { return asking != current || current->awaited != answer; });
        }
    }
    if (!connection->isLost()) {
        xcb_destroy_window(raw(), syncWindow);
        connection->flush();
    }
}

// On the connection's event thread: copy what matters and hand it to the stream.
void X11EventSystem::State::onServerEvent(const xcb_generic_event_t& event) {
    const auto type = event.response_type & 0x7f;
    if (monitorsMayHaveChanged(event, randrFirstEvent)) return enqueue(MonitorsChanged{});
    if (type == XCB_GE_GENERIC) {
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        if (inputOpcode == 0 || generic.extension != inputOpcode) return;
        switch (generic.event_type) {
        case XCB_INPUT_RAW_KEY_PRESS:
        case XCB_INPUT_RAW_KEY_RELEASE:
        case XCB_INPUT_RAW_BUTTON_PRESS:
        case XCB_INPUT_RAW_BUTTON_RELEASE:
        case XCB_INPUT_RAW_MOTION: {
            const auto& rawEvent = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event);
            if (generic.event_type == XCB_INPUT_RAW_KEY_PRESS || generic.event_type == XCB_INPUT_RAW_BUTTON_PRESS)
                connection->noteUserTime(rawEvent.time);
            RawInput input{generic.event_type, rawEvent.detail, rawEvent.time, rawEvent.sourceid};
            // A key's taps are told, never asked, and nothing is asked of the server for it.
            if (generic.event_type == XCB_INPUT_RAW_KEY_PRESS || generic.event_type == XCB_INPUT_RAW_KEY_RELEASE)
                return handleHereOrEnqueue(input);
            enqueue(input);
            return;
        }
        default: return;
        }
    }
    switch (type) {
    case XCB_KEY_PRESS: {
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
        if (key.event != connection->root()) return;
        handleHereOrEnqueue(GrabbedInput{XCB_KEY_PRESS, key.detail, key.state, key.root_x, key.root_y, key.time});
        return;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY: {
        // The three share their layout.
        const auto& button = reinterpret_cast<const xcb_button_press_event_t&>(event);
        if (button.event != connection->root()) return;
        handleHereOrEnqueue(GrabbedInput{static_cast<std::uint8_t>(type), button.detail, button.state, button.root_x,
                                         button.root_y, button.time});
        return;
    }
    case XCB_MAPPING_NOTIFY: enqueue(MappingChanged{}); return;
    case XCB_PROPERTY_NOTIFY: {
        const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (change.window == connection->root()) return rootPropertyChanged(change.atom);
        if (change.window != syncWindow) return;
        std::shared_ptr<TapAnswer> fence;
        {
            std::lock_guard lock(mutex);
            if (fences.empty()) return;
            fence = std::move(fences.front());
            fences.pop_front();
        }
        enqueue(Fence{std::move(fence)});
        return;
    }
    default: return;
    }
}

// On the event thread. A window manager that starts or reconfigures may have let keys go; so may
// the program that has just lost the focus, which is asked again at most once a minute.
void X11EventSystem::State::rootPropertyChanged(xcb_atom_t atom) {
    if (!anyRefused) return;
    if (std::ranges::find(windowManagerAtoms, atom) != windowManagerAtoms.end()) return enqueue(RetryGrabs{});
    if (atom != activeWindowAtom) return;
    const auto now = platform::clock()->uptime();
    if (focusRetriedAt && now - *focusRetriedAt < focusRetryInterval) return;
    focusRetriedAt = now;
    enqueue(RetryGrabs{});
}

void X11EventSystem::State::enqueue(Item item) {
    {
        std::lock_guard lock(mutex);
        if (ending) return;
        queue.push_back(std::move(item));
    }
    wake.notify_one();
}

// On the event thread, for an item whose handling never waits (a grabbed event asks its taps
// and goes on when they answer): handled here at once when nothing is queued or being handled
// before it, which spares waking our thread; else queued in its turn.
void X11EventSystem::State::handleHereOrEnqueue(Item item) {
    bool here = false;
    {
        std::lock_guard lock(mutex);
        if (ending) return;
        here = !handling && queue.empty();
        if (here)
            handling = true;
        else
            queue.push_back(std::move(item));
    }
    if (!here) {
        wake.notify_one();
        return;
    }
    if (handle(item)) finishItem();
}

void X11EventSystem::State::finishItem() {
    {
        std::lock_guard lock(mutex);
        handling = false;
        if (queue.empty()) return;
    }
    wake.notify_one();
}

void X11EventSystem::State::run() {
    setCurrentThreadName("x11.event-stream");
    std::unique_lock lock(mutex);
    while (true) {
        wake.wait(lock, [this] { return ending || (!queue.empty() && !handling); });
        if (ending) break;
        auto item = std::move(queue.front());
        queue.pop_front();
        handling = true;
        // Motion that more motion follows adds nothing: only the newest position is read.
        const bool supersededMotion = std::holds_alternative<RawInput>(item) &&
                                      std::get<RawInput>(item).kind == XCB_INPUT_RAW_MOTION && !queue.empty() &&
                                      std::holds_alternative<RawInput>(queue.front()) &&
                                      std::get<RawInput>(queue.front()).kind == XCB_INPUT_RAW_MOTION;
        lock.unlock();
        bool finished = true;
        if (supersededMotion)
            (void)takeMark(XCB_INPUT_RAW_MOTION, 0);
        else
            finished = handle(item);
        lock.lock();
        // Else the taps' last answer ends it.
        if (finished) handling = false;
    }
    // Keys posted before the end still go out: a caller may post and quit at once.
    std::vector<Event> keys;
    for (auto& item : queue)
        if (auto* post = std::get_if<PostKey>(&item)) keys.push_back(std::move(post->event));
    lock.unlock();
    if (keys.empty() || connection->isLost()) return;
    xcb_grab_server(raw());
    for (const auto& key : keys) postKey(key, false);
    xcb_ungrab_server(raw());
    connection->flush();
}

bool X11EventSystem::State::handle(Item& item) {
    if (auto* input = std::get_if<RawInput>(&item)) {
        handleRaw(*input);
        // The event thread must not wait for the server: there our thread looks, in its turn.
        if (input->kind == XCB_INPUT_RAW_KEY_RELEASE && hasDeferred) {
            if (connection->isEventThread())
                enqueue(PostDeferred{});
            else
                postDeferred();
        }
    } else if (auto* post = std::get_if<PostKey>(&item)) {
        postKeys(std::move(post->event));
    } else if (std::holds_alternative<PostDeferred>(item)) {
        postDeferred();
    } else if (std::holds_alternative<SendFence>(item)) {
        xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, syncWindow, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
        connection->flush();
    } else if (auto* grabbed = std::get_if<GrabbedInput>(&item)) {
        return handleGrabbed(*grabbed);
    } else if (std::holds_alternative<MonitorsChanged>(item)) {
        readMonitors();
    } else if (std::holds_alternative<MappingChanged>(item)) {
        readKeyboard();
        updateGrabs();
    } else if (std::holds_alternative<RetryGrabs>(item)) {
        updateGrabs();
    } else if (auto* fence = std::get_if<Fence>(&item)) {
        fence->done->give(true);
    } else if (std::holds_alternative<ServerLost>(item)) {
        tapsLost();
    } else {
        auto& disabled = std::get<Disabled>(item);
        Event notice;
        notice.type = disabled.type;
        disabled.tap->deliver(disabled.type, notice);
    }
    return true;
}

std::uint16_t X11EventSystem::State::modifierState() const {
    std::uint16_t state = locked;
    for (std::size_t key = 0; key < keysDown.size(); ++key)
        if (keysDown[key]) state |= modifiersOfKey[key] & ~bits.locks();
    return state;
}

// Raw events carry no position (a mouse's are unaccelerated steps), and XInput's motion events on
// the root window stop at the first window under the pointer that selects motion: ask the server.
std::optional<Point> X11EventSystem::State::pointer() {
    auto reply =
        connection->reply(xcb_query_pointer(raw(), connection->root()), xcb_query_pointer_reply, requestTimeout);
    if (!reply) return std::nullopt;
    const auto origin = primaryOrigin();
    return Point{(*reply)->root_x - origin.x, (*reply)->root_y - origin.y};
}

std::int64_t X11EventSystem::State::takeMark(std::uint16_t kind, std::uint32_t detail) {
    return takePosted(kind, detail).value_or(0);
}

std::optional<std::int64_t> X11EventSystem::State::takePosted(std::uint16_t kind, std::uint32_t detail) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(postedMutex);
    std::erase_if(posted, [&](const Posted& entry) { return entry.expires < now; });
    for (auto it = posted.begin(); it != posted.end(); ++it) {
        if (it->kind != kind || (kind != XCB_INPUT_RAW_MOTION && it->detail != detail)) continue;
        const auto mark = it->userData;
        posted.erase(it);
        return mark;
    }
    return std::nullopt;
}

void X11EventSystem::State::rememberMark(std::uint16_t kind, std::uint32_t detail, std::int64_t mark) {
    recentMarks.push_back({{kind, detail}, mark});
    if (recentMarks.size() > 8) recentMarks.pop_front();
}

std::int64_t X11EventSystem::State::markOf(std::uint16_t kind, std::uint32_t detail) {
    for (auto it = recentMarks.rbegin(); it != recentMarks.rend(); ++it)
        if (it->first == std::pair{kind, detail}) return it->second;
    return 0;
}

// A grabbed press that the server let through while our earlier grab held the keyboard comes
// without its raw event (the server holds those back from a grab's client): the record of what we
// posted is then looked up here instead.
std::int64_t X11EventSystem::State::ownMark(std::uint16_t kind, std::uint16_t rawKind, std::uint32_t detail) {
    if (const auto mark = markOf(kind, detail)) return mark;
    return takeMark(rawKind, detail);
}

void X11EventSystem::State::handleRaw(const RawInput& input) {
    std::unique_lock keyboard(keyboardMutex);
    const auto posted = takePosted(input.kind, input.detail);
    const auto mark = posted.value_or(0);
    Event event;
    event.sourceUserData = mark;
    bool grabbed = false;  // the same input comes again as a grabbed event, for the active taps
    switch (input.kind) {
    case XCB_INPUT_RAW_KEY_PRESS:
    case XCB_INPUT_RAW_KEY_RELEASE: {
        const auto keycode = static_cast<xcb_keycode_t>(input.detail);
        const bool down = input.kind == XCB_INPUT_RAW_KEY_PRESS;
        const bool repeat = down && keysDown[keycode];
        const std::uint16_t before = modifierState();
        keysDown[keycode] = down;
        keysDownOnTest[keycode] = down && testKeyboard && input.source == *testKeyboard;
        if (!down) keysChanged.notify_all();
        // The user let go of a modifier we let go for a keystroke: it is not pressed again.
        if (!down && !posted) keysWeReleased[keycode] = false;
        if (down && !repeat) locked ^= modifiersOfKey[keycode] & bits.locks();
        const bool isModifier = modifiersOfKey[keycode] != 0;
        grabbed = down && held.grabsKey(keycode, before);
        const auto virtualCode = keycode >= 8 ? KeyCodeTable::virtualKeyCode(keycode - 8) : std::nullopt;
        if (!virtualCode) return;
        event.keyCode = *virtualCode;
        event.type = isModifier ? EventTypes::flagsChanged : down ? EventTypes::keyDown : EventTypes::keyUp;
        event.flags = flagsFromState(isModifier ? modifierState() : before, bits);
        event.isAutorepeat = repeat;
        if (down) rememberMark(XCB_KEY_PRESS, keycode, mark);
        break;
    }
    case XCB_INPUT_RAW_BUTTON_PRESS:
    case XCB_INPUT_RAW_BUTTON_RELEASE: {
        const auto button = static_cast<xcb_button_t>(input.detail);
        const bool down = input.kind == XCB_INPUT_RAW_BUTTON_PRESS;
        if (button < buttonsDown.size()) buttonsDown[button] = down;
        if (isWheel(button) && !down) return;
        event.type = isWheel(button) ? EventTypes::scrollWheel : buttonType(button, down);
        event.flags = flagsFromState(modifierState(), bits);
        grabbed = pointerGrabbed || (down && held.grabsButton(button, modifierState()));
        if (down) rememberMark(XCB_BUTTON_PRESS, button, mark);
        break;
    }
    case XCB_INPUT_RAW_MOTION: {
        event.type = buttonsDown[leftButton]    ? EventTypes::leftMouseDragged
                     : buttonsDown[rightButton] ? EventTypes::rightMouseDragged
                     : buttonsDown[2]           ? EventTypes::otherMouseDragged
                                                : EventTypes::mouseMoved;
        event.flags = flagsFromState(modifierState(), bits);
        grabbed = pointerGrabbed;
        break;
    }
    default: return;
    }
    keyboard.unlock();

    // Every press is counted, wanted or not: the next one's count depends on it.
    std::optional<Point> at;
    if (!isWheel(static_cast<xcb_button_t>(input.detail))) {
        if (input.kind == XCB_INPUT_RAW_BUTTON_PRESS) {
            at = pointer();
            event.clickState = clicks.press(input.detail, input.time, at.value_or(Point{}));
        } else if (input.kind == XCB_INPUT_RAW_BUTTON_RELEASE) {
            event.clickState = clicks.release(input.detail);
        }
    }

    bool wanted = false;
    {
        std::lock_guard lock(mutex);
        for (const auto& tap : taps) wanted = wanted || tap->wants(event.type);
    }
    if (!wanted) return;
    if (isMouseType(event.type) && !at) at = pointer();
    if (at) event.location = *at;
    deliverToAll(event.type, event, grabbed);
}

// Events no tap can take any more: every tap of the type sees a copy, and nobody waits. With
// `listenOnlyOnly` only the listen-only taps do: a grab brings the same input to the active taps,
// or the server sends no raw events while our grab on the root window holds the device.
void X11EventSystem::State::deliverToAll(EventType type, const Event& event, bool listenOnlyOnly) {
    std::vector<std::shared_ptr<TapEntry>> snapshot;
    {
        std::lock_guard lock(mutex);
        snapshot = taps;
    }
    for (const auto& tap : snapshot) {
        if (!tap->wants(type)) continue;
        if (listenOnlyOnly && tap->options != TapOptions::listenOnly) continue;
        tap->deliver(type, event);
    }
}

// A grabbed event: the active taps see it one after another, newest first, and the first that
// declared it and refuses it swallows it. Nobody waits for an answer: each answer, on its tap's
// thread, asks the next tap, and the last runs `then` (false when the event was swallowed) and
// ends the item. The devices wait meanwhile, so a tap that has not answered when the event's
// time is up is switched off, by a watchdog on the connection's event thread.
void X11EventSystem::State::askActive(EventType type, const Event& event, std::function<void(bool pass)> then) {
    auto asking = std::make_shared<Asking>();
    asking->type = type;
    asking->event = event;
    asking->deadline = std::chrono::steady_clock::now() + answerTimeout;
    asking->then = std::move(then);
    {
        std::lock_guard lock(mutex);
        asking->taps = taps;
        this->asking = asking;
    }
    askNext(asking);
}

void X11EventSystem::State::askNext(const std::shared_ptr<Asking>& asking) {
    while (asking->next < asking->taps.size()) {
        const auto tap = asking->taps[asking->next++];
        if (tap->options == TapOptions::listenOnly || !tap->wants(asking->type)) continue;
        const bool declared = tap->maySwallow(asking->type, asking->event);
        const auto answer = tap->deliver(asking->type, asking->event);
        {
            std::lock_guard lock(mutex);
            asking->awaited = answer;
        }
        askingMoved.notify_all();
        // An answer given where the event was read needs no watchdog.
        const auto watchdog =
            answer->isGiven() ? nullptr : connection->performAt(asking->deadline, [answer] { answer->expire(); });
        answer->whenGiven([weak = weak_from_this(), asking, tap, declared, watchdog](std::optional<bool> given) {
            if (watchdog) watchdog->cancel();
            if (auto self = weak.lock()) self->answered(asking, tap, declared, given);
        });
        return;
    }
    endAsking(asking, true);
}

void X11EventSystem::State::endAsking(const std::shared_ptr<Asking>& asking, bool pass) {
    // Requests made for the event go out after the item has ended, so that what the server sends
    // back for them never has to queue behind it.
    asking->then(pass);
    {
        std::lock_guard lock(mutex);
        if (this->asking == asking) this->asking.reset();
    }
    askingMoved.notify_all();
    finishItem();
    connection->flush();
}

void X11EventSystem::State::answered(const std::shared_ptr<Asking>& asking, const std::shared_ptr<TapEntry>& tap,
                                     bool declared, std::optional<bool> answer) {
    bool stopping = false;
    {
        std::lock_guard lock(mutex);
        stopping = ending;
    }
    if (!answer && !stopping) {
        // The devices wait for us: a tap that does not answer is switched off, as it would be
        // by any system that cannot wait for ever.
        tap->enabled = false;
        eventsLog().error("An event tap did not answer within {public} ms and was switched off",
                          std::chrono::duration_cast<std::chrono::milliseconds>(answerTimeout).count());
        enqueue(Disabled{tap, EventTypes::tapDisabledByTimeout});
    } else if (answer && !*answer && declared) {
        return endAsking(asking, false);
    }
    askNext(asking);
}

bool X11EventSystem::State::handleGrabbed(const GrabbedInput& input) {
    auto* c = raw();
    Event event;
    const auto origin = primaryOrigin();
    event.location = {input.rootX - origin.x, input.rootY - origin.y};
    {
        std::lock_guard keyboard(keyboardMutex);
        event.flags = flagsFromState(input.state, bits);
    }
    switch (input.kind) {
    case XCB_KEY_PRESS: {
        const auto time = input.time;
        // Swallowed: letting go of the frozen grab at once sends the key's release and whatever is
        // typed next to the applications as usual (and their raw events to us, which the server
        // holds back from the client of a grab on the root window).
        const auto goOn = [c, time](bool pass) {
            if (pass)
                xcb_allow_events(c, XCB_ALLOW_REPLAY_KEYBOARD, time);
            else
                xcb_ungrab_keyboard(c, time);
        };
        const auto virtualCode = input.detail >= 8 ? KeyCodeTable::virtualKeyCode(input.detail - 8) : std::nullopt;
        if (!virtualCode) {
            goOn(true);
            connection->flush();
            return true;
        }
        event.type = EventTypes::keyDown;
        event.keyCode = *virtualCode;
        event.sourceUserData = ownMark(XCB_KEY_PRESS, XCB_INPUT_RAW_KEY_PRESS, input.detail);
        askActive(event.type, event, goOn);
        return false;
    }
    case XCB_BUTTON_PRESS: {
        if (isWheel(input.detail)) return true;
        event.type = buttonType(input.detail, true);
        event.clickState = clicks.press(input.detail, input.time, event.location);
        event.sourceUserData = ownMark(XCB_BUTTON_PRESS, XCB_INPUT_RAW_BUTTON_PRESS, input.detail);
        if (pointerGrabbed) {
            // Another button during a press we took: it is ours whatever the taps say.
            if (input.detail < buttonsDown.size()) buttonsDown[input.detail] = true;
            askActive(event.type, event, [this, event](bool) { deliverToAll(event.type, event, true); });
            return false;
        }
        askActive(event.type, event, [this, c, time = input.time](bool pass) {
            if (pass) {
                xcb_allow_events(c, XCB_ALLOW_REPLAY_POINTER, time);
            } else {
                // The pointer stays ours until every button is up, so the drag and release come here.
                pointerGrabbed = true;
                xcb_allow_events(c, XCB_ALLOW_ASYNC_POINTER, time);
            }
        });
        return false;
    }
    case XCB_BUTTON_RELEASE: {
        if (isWheel(input.detail)) return true;
        event.type = buttonType(input.detail, false);
        event.clickState = clicks.release(input.detail);
        if (input.detail < buttonsDown.size()) buttonsDown[input.detail] = false;
        askActive(event.type, event, [this, event, input](bool) {
            deliverToAll(event.type, event, true);
            constexpr std::uint16_t allButtons =
                XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
            const auto released = static_cast<std::uint16_t>(XCB_BUTTON_MASK_1 << (input.detail - 1));
            if ((input.state & allButtons & ~released) == 0) pointerGrabbed = false;
        });
        return false;
    }
    case XCB_MOTION_NOTIFY: {
        event.type = (input.state & XCB_BUTTON_MASK_1)   ? EventTypes::leftMouseDragged
                     : (input.state & XCB_BUTTON_MASK_3) ? EventTypes::rightMouseDragged
                     : (input.state & XCB_BUTTON_MASK_2) ? EventTypes::otherMouseDragged
                                                         : EventTypes::mouseMoved;
        askActive(event.type, event, [this, event](bool) { deliverToAll(event.type, event, true); });
        return false;
    }
    default: return true;
    }
}

void X11EventSystem::State::tapsLost() {
    std::vector<std::shared_ptr<TapEntry>> snapshot;
    std::deque<std::shared_ptr<TapAnswer>> waiting;
    {
        std::lock_guard lock(mutex);
        snapshot = taps;
        waiting = std::exchange(fences, {});
    }
    // Their property change will never come back.
    for (const auto& fence : waiting) fence->give(true);
    eventsLog().error("The connection to the X server was lost; every event tap is off");
    for (const auto& tap : snapshot) {
        tap->enabled = false;
        Event notice;
        notice.type = EventTypes::tapDisabledByUserInput;
        tap->deliver(notice.type, notice);
    }
}

void X11EventSystem::State::updateSelection() {
    // The taps are read under the serial lock: a change read before another and applied after it
    // would take back what the other selected.
    std::lock_guard serial(grabMutex);
    std::uint64_t masks = 0;
    {
        std::lock_guard lock(mutex);
        for (const auto& tap : taps) masks |= tap->mask;
    }
    std::uint32_t wanted = 0;
    if (masks) wanted |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
    if (masks & (buttonMask | motionMask))
        wanted |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
    if (masks & motionMask) wanted |= XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;

    std::uint32_t before = 0;
    {
        std::lock_guard keyboard(keyboardMutex);
        if (wanted == selectedMask) return;
        before = std::exchange(selectedMask, wanted);
    }
    auto* c = raw();
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, wanted};
    xcb_input_xi_select_events(c, connection->root(), 1, &selection.head);

    if (before == 0 && wanted != 0) {
        // What is held already: keys pressed before we listened, and the locks that are on.
        auto keymap = connection->reply(xcb_query_keymap(c), xcb_query_keymap_reply, requestTimeout);
        auto pointerState =
            connection->reply(xcb_query_pointer(c, connection->root()), xcb_query_pointer_reply, requestTimeout);
        std::lock_guard keyboard(keyboardMutex);
        keysDown.reset();
        if (keymap)
            for (std::size_t key = 0; key < 256; ++key)
                if ((*keymap)->keys[key / 8] & (1u << (key % 8))) keysDown[key] = true;
        locked = pointerState ? (*pointerState)->mask & bits.locks() : 0;
        keysChanged.notify_all();
    } else {
        connection->flush();
    }
}

// Grabs exactly what the active taps declared; a grab another client holds is a conflict, which
// the taps that declared it hear of.
void X11EventSystem::State::updateGrabs() {
    // Told with no lock held: a handler may declare again.
    for (const auto& handler : regrab())
        if (handler && *handler) (*handler)();
}

std::vector<std::shared_ptr<const std::function<void()>>> X11EventSystem::State::regrab() {
    // The declarations are read under the serial lock: taps made on threads of their own declare
    // at once, and a set read before another's and applied after it would let the other's go.
    std::lock_guard serial(grabMutex);
    std::vector<std::shared_ptr<TapEntry>> active;
    std::vector<Swallowable> declarations;
    {
        std::lock_guard lock(mutex);
        for (const auto& tap : taps)
            if (tap->options == TapOptions::defaultTap) {
                active.push_back(tap);
                declarations.push_back(tap->declared());
            }
    }
    GrabSet before;
    ModifierBits modifiers;
    {
        std::lock_guard keyboard(keyboardMutex);
        before = held;
        modifiers = bits;
    }
    auto wanted = GrabSet::of(declarations, modifiers);
    for (const auto& combination : wanted.unreachable)
        eventsLog().notice("The key combination {public} with modifier flags {public} cannot be typed on X11",
                           combination.keyCode, combination.flags);
    for (const auto& combination : wanted.unreachableButtons)
        eventsLog().notice("A mouse button with modifier flags {public} cannot be pressed on X11", combination.flags);
    const auto change = changes(before, wanted);

    // Every grab wanted and not held is asked for again here, so these are all that fail now.
    std::set<KeyGrab> refusedKeys;
    std::set<ButtonGrab> refusedButtons;
    if (!change.isEmpty()) {
        auto* c = raw();
        const auto root = connection->root();
        std::vector<xcb_void_cookie_t> ungrabCookies;
        for (const auto& grab : change.ungrabKeys)
            ungrabCookies.push_back(xcb_ungrab_key_checked(c, grab.keycode, root, grab.modifiers));
        for (const auto& grab : change.ungrabButtons)
            ungrabCookies.push_back(xcb_ungrab_button_checked(c, grab.button, root, grab.modifiers));
        std::vector<std::pair<KeyGrab, xcb_void_cookie_t>> keyCookies;
        for (const auto& grab : change.grabKeys)
            keyCookies.emplace_back(grab, xcb_grab_key_checked(c, 0, root, grab.modifiers, grab.keycode,
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
        std::vector<std::pair<ButtonGrab, xcb_void_cookie_t>> buttonCookies;
        for (const auto& grab : change.grabButtons)
            buttonCookies.emplace_back(
                grab, xcb_grab_button_checked(
                          c, 0, root,
                          XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION,
                          XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, grab.button, grab.modifiers));
        connection->flush();
        // The server has let go before this returns: what a tap gives up is free for anyone at once.
        for (const auto cookie : ungrabCookies) connection->check(cookie, requestTimeout);

        GrabSet now = wanted;
        // A refused grab is another program's: it is not held, and each combination is logged once.
        const auto dropRefused = [&](const auto& cookies, auto& grabs, auto& refused, const char* what,
                                     const auto& codeOf) {
            for (const auto& [grab, cookie] : cookies) {
                const auto failure = connection->check(cookie, requestTimeout);
                if (!failure) continue;
                grabs.erase(grab);
                const auto withoutLocks = static_cast<std::uint16_t>(grab.modifiers & ~modifiers.locks());
                if (refused.insert({codeOf(grab), withoutLocks}).second)
                    eventsLog().error(
                        "Conflict: {public} {public} with modifiers {public} could not be grabbed, so "
                        "another program keeps it: {public}",
                        what, codeOf(grab), withoutLocks, *failure);
            }
        };
        dropRefused(keyCookies, now.keys, refusedKeys, "X keycode", [](const auto& grab) { return grab.keycode; });
        dropRefused(buttonCookies, now.buttons, refusedButtons, "mouse button",
                    [](const auto& grab) { return grab.button; });
        std::lock_guard keyboard(keyboardMutex);
        held = std::move(now);
    }

    if (!change.isEmpty()) anyRefused = !refusedKeys.empty() || !refusedButtons.empty();
    std::vector<std::shared_ptr<const std::function<void()>>> changed;
    for (std::size_t i = 0; i < active.size(); ++i)
        if (auto handler = active[i]->setRefused(refusedPart(declarations[i], refusedKeys, refusedButtons, modifiers)))
            changed.push_back(std::move(handler));
    return changed;
}

void X11EventSystem::State::fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y,
                                      std::uint16_t rawKind, std::int64_t userData) {
    {
        std::lock_guard lock(postedMutex);
        posted.push_back({rawKind, detail, userData, std::chrono::steady_clock::now() + postedLifetime});
    }
    xcb_test_fake_input(raw(), type, detail, XCB_CURRENT_TIME, connection->root(), x, y, 0);
}

class X11EventSystem::Port final : public TapPort {
public:
    Port(std::shared_ptr<TapEntry> tap, std::weak_ptr<State> system)
        : tap_(std::move(tap)), system_(std::move(system)) {}
    ~Port() override {
        tap_->calls.detach();
        auto system = system_.lock();
        if (!system) return;
        {
            std::lock_guard lock(system->mutex);
            std::erase(system->taps, tap_);
        }
        if (system->connection->isLost()) return;
        system->updateGrabs();
        system->updateSelection();
    }
    // A tap only stops for good with its connection, and it is told (tapsLost).
    void setEnabled(bool enabled) override {
        const auto system = system_.lock();
        tap_->enabled = enabled && !(system && system->connection->isLost());
    }
    bool isEnabled() const override { return tap_->enabled; }
    void setSwallowable(Swallowable what) override {
        {
            std::lock_guard lock(tap_->mutex);
            if (tap_->swallowable == what) return;
            tap_->swallowable = std::move(what);
        }
        if (tap_->options != TapOptions::defaultTap) return;
        if (auto system = system_.lock(); system && !system->connection->isLost()) system->updateGrabs();
    }
    Swallowable heldElsewhere() const override { return tap_->refused(); }
    void setCalledWhereRead(bool calledWhereRead) override { tap_->calls.setCalledWhereRead(calledWhereRead); }
    void retryHeldElsewhere() override {
        if (auto system = system_.lock(); system && !system->connection->isLost()) system->enqueue(RetryGrabs{});
    }
    void setOnHeldElsewhereChanged(std::function<void()> handler) override {
        auto shared = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
        std::lock_guard lock(tap_->mutex);
        tap_->onHeldElsewhereChanged = std::move(shared);
    }

private:
    std::shared_ptr<TapEntry> tap_;
    std::weak_ptr<State> system_;
};

X11EventSystem::X11EventSystem(std::shared_ptr<Connection> connection)
    : state_(std::make_shared<State>(std::move(connection))) {
    state_->setUp();
    state_->start();
}

X11EventSystem::~X11EventSystem() { state_->stop(); }

std::expected<std::shared_ptr<TapPort>, TapCreationError> X11EventSystem::createTap(TapOptions options,
                                                                                    std::uint64_t eventMask,
                                                                                    TapCallback callback,
                                                                                    RunLoop& deliverOn) {
    if (!state_->unavailable.empty())
        return std::unexpected(TapCreationError{state_->unavailable, TapCreationError::Kind::unavailable});
    if (state_->connection->isLost())
        return std::unexpected(
            TapCreationError{"the connection to the X server was lost", TapCreationError::Kind::unavailable});
    auto tap = std::make_shared<TapEntry>(options, eventMask, std::move(callback), deliverOn);
    {
        std::lock_guard lock(state_->mutex);
        state_->taps.insert(state_->taps.begin(), tap);
    }
    state_->updateSelection();
    return std::make_shared<Port>(std::move(tap), state_);
}

void X11EventSystem::post(const Event& event) {
    if (!canPostEvents()) return;
    // A key goes out from the stream's thread: behind the grabbed key it may answer, whose
    // release frees the keys the user typed after it, and from what the server holds then.
    if (event.type == EventTypes::keyDown || event.type == EventTypes::keyUp) return state_->enqueue(PostKey{event});
    state_->postNow(event);
}

void X11EventSystem::postTogether(std::span<const Event> events) {
    const bool allKeys = std::ranges::all_of(
        events, [](const Event& event) { return event.type == EventTypes::keyDown || event.type == EventTypes::keyUp; });
    if (!allKeys || !canPostEvents()) {
        for (const auto& event : events) post(event);
        return;
    }
    // Queued in one go, so the stream thread takes them in one server grab: posted one at a time,
    // it may take the press alone and the user's keys change before the release.
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ending) return;
        for (const auto& event : events) state_->queue.push_back(PostKey{event});
    }
    state_->wake.notify_one();
}

void X11EventSystem::State::postNow(const Event& event) {
    const auto origin = primaryOrigin();
    const auto root = [&](Point at) {
        return std::pair{static_cast<std::int16_t>(at.x + origin.x), static_cast<std::int16_t>(at.y + origin.y)};
    };
    switch (event.type) {
    case EventTypes::leftMouseDown:
    case EventTypes::leftMouseUp:
    case EventTypes::rightMouseDown:
    case EventTypes::rightMouseUp:
    case EventTypes::otherMouseDown:
    case EventTypes::otherMouseUp: {
        const bool down = event.type == EventTypes::leftMouseDown || event.type == EventTypes::rightMouseDown ||
                          event.type == EventTypes::otherMouseDown;
        const xcb_button_t button =
            (event.type == EventTypes::leftMouseDown || event.type == EventTypes::leftMouseUp)     ? leftButton
            : (event.type == EventTypes::rightMouseDown || event.type == EventTypes::rightMouseUp) ? rightButton
                                                                                                   : xcb_button_t{2};
        const auto [x, y] = root(event.location);
        fakeInput(XCB_MOTION_NOTIFY, 0, x, y, XCB_INPUT_RAW_MOTION, event.sourceUserData);
        fakeInput(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, 0, 0,
                  down ? XCB_INPUT_RAW_BUTTON_PRESS : XCB_INPUT_RAW_BUTTON_RELEASE, event.sourceUserData);
        break;
    }
    case EventTypes::mouseMoved:
    case EventTypes::leftMouseDragged:
    case EventTypes::rightMouseDragged:
    case EventTypes::otherMouseDragged: {
        const auto [x, y] = root(event.location);
        fakeInput(XCB_MOTION_NOTIFY, 0, x, y, XCB_INPUT_RAW_MOTION, event.sourceUserData);
        break;
    }
    default: return;
    }
    connection->flush();
}

HeldKeys X11EventSystem::State::readHeldKeys() {
    auto* c = raw();
    const auto keymapCookie = xcb_query_keymap(c);
    std::optional<xcb_input_query_device_state_cookie_t> testCookie;
    if (testKeyboard) testCookie = xcb_input_query_device_state(c, static_cast<std::uint8_t>(*testKeyboard));
    auto keymap = connection->reply(keymapCookie, xcb_query_keymap_reply, requestTimeout);
    std::optional<XcbPointer<xcb_input_query_device_state_reply_t>> testState;
    if (testCookie) testState = connection->reply(*testCookie, xcb_input_query_device_state_reply, requestTimeout);
    HeldKeys held;
    if (!keymap) {
        // Without an answer, what the raw events said is the best there is.
        std::lock_guard keyboard(keyboardMutex);
        held.down = keysDown;
        held.onTest = keysDownOnTest;
        return held;
    }
    for (std::size_t key = 0; key < 256; ++key) held.down[key] = ((*keymap)->keys[key / 8] >> (key % 8)) & 1u;
    if (testState) {
        for (auto it = xcb_input_query_device_state_classes_iterator(testState->get()); it.rem > 0;
             xcb_input_input_state_next(&it)) {
            if (it.data->class_id != XCB_INPUT_INPUT_CLASS_KEY) continue;
            const auto* keys = reinterpret_cast<const xcb_input_key_state_t*>(it.data);
            for (std::size_t key = 0; key < 256; ++key)
                held.onTest[key] = held.down[key] && ((keys->keys[key / 8] >> (key % 8)) & 1u);
        }
    }
    return held;
}

bool X11EventSystem::State::heldOnDevice(const Event& event, const HeldKeys& held) const {
    const auto wanted = stateFromFlags(event.flags & combinationFlagsMask, bits).value_or(0);
    for (std::size_t key = 0; key < held.down.size(); ++key) {
        const auto modifiers = static_cast<std::uint16_t>(modifiersOfKey[key] & ~bits.locks());
        if (held.down[key] && !held.onTest[key] && modifiers && !(modifiers & wanted)) return true;
    }
    return false;
}

void X11EventSystem::State::dropExpired(std::chrono::steady_clock::time_point now) {
    if (deferred.empty() || now - deferredSince < heldModifierBound) return;
    eventsLog().notice("A keystroke was not posted: the keys it must not carry were held for more than {public} s",
                       std::chrono::duration_cast<std::chrono::seconds>(heldModifierBound).count());
    deferred.clear();
    hasDeferred = false;
}

void X11EventSystem::State::postKeys(Event first) {
    // A keystroke's press and release are posted back to back: taken together, the user's own
    // keys cannot change between them.
    std::vector<Event> events{std::move(first)};
    {
        std::lock_guard lock(mutex);
        while (!queue.empty() && std::holds_alternative<PostKey>(queue.front())) {
            events.push_back(std::move(std::get<PostKey>(queue.front()).event));
            queue.pop_front();
        }
    }
    const auto now = std::chrono::steady_clock::now();
    dropExpired(now);
    xcb_grab_server(raw());
    for (const auto& event : events) {
        if (deferred.empty() && postKey(event, true)) continue;
        if (deferred.empty()) deferredSince = now;
        deferred.push_back(event);
        hasDeferred = true;
    }
    xcb_ungrab_server(raw());
    connection->flush();
}

void X11EventSystem::State::postDeferred() {
    dropExpired(std::chrono::steady_clock::now());
    if (deferred.empty()) return;
    xcb_grab_server(raw());
    if (postKey(deferred.front(), true)) {
        deferred.pop_front();
        for (const auto& event : deferred) postKey(event, false);
        deferred.clear();
        hasDeferred = false;
    }
    xcb_ungrab_server(raw());
    connection->flush();
}

bool X11EventSystem::State::postKey(const Event& event, bool mayWait) {
    const auto linux = KeyCodeTable::linuxKeyCode(event.keyCode);
    if (!linux || *linux + 8 > 255) return true;
    const auto keycode = static_cast<xcb_keycode_t>(*linux + 8);
    const bool down = event.type == EventTypes::keyDown;
    // Read while the server is ours: what it holds now, not what raw events said some time ago
    // (the user may have let go of the whole chord while its grabbed key waited for the taps).
    const auto held = readHeldKeys();
    std::optional<xcb_keycode_t> releaseFirst;
    std::vector<xcb_keycode_t> release;
    std::vector<xcb_keycode_t> press;
    if (down) {
        // The target gets exactly the event's modifiers: held ones it must not carry are let go
        // for it (only the XTEST keyboard's; a real keyboard's were waited for) and pressed again
        // after its key-up; missing ones are pressed for it and let go with its key-up.
        std::lock_guard keyboard(keyboardMutex);
        if (mayWait && heldOnDevice(event, held)) return false;
        const auto wanted = stateFromFlags(event.flags & combinationFlagsMask, bits).value_or(0);
        std::uint16_t current = 0;
        for (std::size_t key = 0; key < held.down.size(); ++key) {
            const auto modifiers = static_cast<std::uint16_t>(modifiersOfKey[key] & ~bits.locks());
            if (!held.down[key] || !modifiers) continue;
            if (!(modifiers & wanted) && held.onTest[key]) {
                release.push_back(static_cast<xcb_keycode_t>(key));
                keysWeReleased[key] = true;
            } else {
                current |= modifiers;
            }
        }
        for (int modifier = 0; modifier < 8; ++modifier) {
            const auto bit = static_cast<std::uint16_t>(1u << modifier);
            if (!(wanted & bit) || (current & bit) || !keyOfModifier[modifier]) continue;
            press.push_back(*keyOfModifier[modifier]);
            keysWePressed[*keyOfModifier[modifier]] = true;
        }
        // The key itself is down when the user still holds the shortcut's key, which our grab
        // kept from the application: a press of a key that is down is dropped, so it is let go
        // first (whichever keyboard holds it) and the keystroke is a whole press and release.
        if (held.down[keycode]) releaseFirst = keycode;
    }
    if (releaseFirst) fakeInput(XCB_KEY_RELEASE, *releaseFirst, 0, 0, XCB_INPUT_RAW_KEY_RELEASE, event.sourceUserData);
    // Pressed before the others are let go, so that no modifier the user pressed (Super) is let
    // go with nothing between.
    for (auto key : press) fakeInput(XCB_KEY_PRESS, key, 0, 0, XCB_INPUT_RAW_KEY_PRESS, event.sourceUserData);
    for (auto key : release) fakeInput(XCB_KEY_RELEASE, key, 0, 0, XCB_INPUT_RAW_KEY_RELEASE, event.sourceUserData);
    fakeInput(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, 0, 0,
              down ? XCB_INPUT_RAW_KEY_PRESS : XCB_INPUT_RAW_KEY_RELEASE, event.sourceUserData);
    if (down) return true;
    std::vector<xcb_keycode_t> ours;
    std::vector<xcb_keycode_t> theirs;
    {
        std::lock_guard keyboard(keyboardMutex);
        bool onlySuper = true;
        for (std::size_t key = 0; key < 256; ++key) {
            if (keysWePressed[key]) ours.push_back(static_cast<xcb_keycode_t>(key));
            // What the user still holds, as long as nobody pressed it again meanwhile.
            if (!keysWeReleased[key] || held.down[key]) continue;
            const bool isSuper = (modifiersOfKey[key] & bits.command) != 0;
            onlySuper = onlySuper && isSuper;
            // Super first: the user's release of it then never follows its press with nothing
            // between, which desktops take for the gesture that opens their overview.
            if (isSuper)
                theirs.insert(theirs.begin(), static_cast<xcb_keycode_t>(key));
            else
                theirs.push_back(static_cast<xcb_keycode_t>(key));
        }
        // Super alone is not pressed again, for the same reason: the user's release of it is
        // then dropped, as the server has it up already.
        if (onlySuper) theirs.clear();
        keysWePressed.reset();
        keysWeReleased.reset();
    }
    for (auto key : ours) fakeInput(XCB_KEY_RELEASE, key, 0, 0, XCB_INPUT_RAW_KEY_RELEASE, event.sourceUserData);
    for (auto key : theirs) fakeInput(XCB_KEY_PRESS, key, 0, 0, XCB_INPUT_RAW_KEY_PRESS, event.sourceUserData);
    return true;
}

HeldModifiers X11EventSystem::awaitModifiersLetGo(std::uint64_t flags, std::chrono::milliseconds bound) {
    // Kept alive for the wait, which may outlast the system (a quit while a keystroke waits).
    const auto keep = state_;
    auto& state = *keep;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock keyboard(state.keyboardMutex);
    // A real keyboard's, as the raw events tell; the XTEST keyboard's are let go for the key.
    const auto held = [&] {
        std::uint16_t modifiers = 0;
        for (std::size_t key = 0; key < state.keysDown.size(); ++key)
            if (state.keysDown[key] && !state.keysDownOnTest[key]) modifiers |= state.modifiersOfKey[key];
        return flagsFromState(static_cast<std::uint16_t>(modifiers & ~state.bits.locks()), state.bits) & flags;
    };
    state.keysChanged.wait_until(keyboard, deadline, [&] { return held() == 0; });
    return {.flags = held(), .whyUntold = {}};
}

bool X11EventSystem::canPostEvents() const { return state_->hasXTest && !state_->connection->isLost(); }

void X11EventSystem::sync() {
    // The property change comes back behind everything the server sent before it.
    auto done = std::make_shared<TapAnswer>();
    {
        std::lock_guard lock(state_->mutex);
        state_->fences.push_back(done);
    }
    // Listed first: a server lost from now on answers it.
    if (state_->connection->isLost()) return;
    // Through the stream, so that the keys posted before go out first.
    state_->enqueue(SendFence{});
    (void)done->wait(std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

}  // namespace pellory::platform::x11

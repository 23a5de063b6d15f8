#include "PlatformKitLinux/wayland/CompositorKeyboardLayouts.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/wayland/Connection.h"

namespace pellory::platform::wayland {

namespace {

const Logger& layoutsLog() {
    static const Logger logger("com.veskor.pellory", "wayland");
    return logger;
}

// Compiled again and written out by this library, so the same keymap handed over twice (by the
// user's keyboard, then by Pellory's own typing with a copy of it) reads the same.
struct Compiled {
    std::shared_ptr<xkb_keymap> keymap;
    std::string text;
};

std::optional<Compiled> compile(const std::string& text) {
    xkb::Context context(xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_ENVIRONMENT_NAMES | XKB_CONTEXT_NO_DEFAULT_INCLUDES)));
    if (!context) return std::nullopt;
    xkb::forwardLog(context.get());
    std::shared_ptr<xkb_keymap> keymap(
        xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!keymap) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> written(
        xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
    if (!written) return std::nullopt;
    return Compiled{std::move(keymap), written.get()};
}

}  // namespace

std::shared_ptr<CompositorKeyboardLayouts> CompositorKeyboardLayouts::follow(
    std::shared_ptr<Connection> connection, std::shared_ptr<KeyboardLayouts> fallback) {
    std::shared_ptr<CompositorKeyboardLayouts> made(new CompositorKeyboardLayouts);
    made->connection_ = connection;
    made->fallback_ = std::move(fallback);
    std::weak_ptr<CompositorKeyboardLayouts> weak = made;
    connection->followKeyboard(
        [weak](const std::string& text) {
            if (auto layouts = weak.lock()) layouts->takeKeymap(text);
        },
        [weak](std::uint32_t layout) {
            if (auto layouts = weak.lock()) layouts->takeLayout(layout, false);
        });
    return made;
}

CompositorKeyboardLayouts::~CompositorKeyboardLayouts() = default;

void CompositorKeyboardLayouts::takeKeymap(const std::string& text) {
    auto compiled = compile(text);
    if (!compiled) {
        layoutsLog().error("The compositor's keymap could not be compiled; key names keep the last layout.");
        return;
    }
    // A typing tool's keymap (a virtual keyboard's that names no layout) is not the user's.
    if (xkb_keymap_num_layouts(compiled->keymap.get()) == 0 || !xkb_keymap_layout_get_name(compiled->keymap.get(), 0))
        return;
    {
        std::lock_guard lock(mutex_);
        if (keymap_.text && *keymap_.text == compiled->text) return;
        if (std::ranges::find(ownKeymaps_, compiled->text) != ownKeymaps_.end()) return;
        keymap_.text = std::make_shared<const std::string>(std::move(compiled->text));
        keymap_.compiled = std::move(compiled->keymap);
        ++keymap_.revision;
        const auto layouts = xkb_keymap_num_layouts(keymap_.compiled.get());
        if (keymap_.layout >= layouts) keymap_.layout = 0;
        legends_ = xkb::legends(keymap_.compiled.get(), keymap_.layout);
    }
    changed();
}

void CompositorKeyboardLayouts::takeLayout(std::uint32_t index, bool told) {
    {
        std::lock_guard lock(mutex_);
        if (told) {
            told_ = true;
        } else {
            modifiersLayout_ = index;
            if (told_) return;
        }
        if (index == keymap_.layout) return;
        keymap_.layout = index;
        if (!keymap_.compiled) return;
        if (index >= xkb_keymap_num_layouts(keymap_.compiled.get())) return;
        legends_ = xkb::legends(keymap_.compiled.get(), index);
    }
    changed();
}

void CompositorKeyboardLayouts::changed() {
    mainQueue().async([weak = weak_from_this()] {
        if (auto layouts = weak.lock()) layouts->changed_.emit();
    });
}

void CompositorKeyboardLayouts::noteOwnKeymap(const std::string& text) {
    auto compiled = compile(text);
    if (!compiled) return;
    std::lock_guard lock(mutex_);
    ownKeymaps_.push_back(std::move(compiled->text));
}

void CompositorKeyboardLayouts::setActiveLayout(std::uint32_t index) { takeLayout(index, true); }

void CompositorKeyboardLayouts::keepTeller(std::shared_ptr<void> teller) {
    std::lock_guard lock(mutex_);
    teller_ = std::move(teller);
}

std::shared_ptr<const KeyboardLayout> CompositorKeyboardLayouts::currentLayout() {
    {
        std::lock_guard lock(mutex_);
        if (keymap_.compiled) return legends_;
    }
    return fallback_ ? fallback_->currentLayout() : nullptr;
}

platform::Connection CompositorKeyboardLayouts::observeChanges(std::function<void()> handler) {
    return changed_.connect(std::move(handler));
}

CompositorKeyboardLayouts::Keymap CompositorKeyboardLayouts::currentKeymap() const {
    std::lock_guard lock(mutex_);
    return keymap_;
}

bool CompositorKeyboardLayouts::sync() {
    auto connection = connection_.lock();
    return connection && connection->performAndWait([] {});
}

}  // namespace pellory::platform::wayland

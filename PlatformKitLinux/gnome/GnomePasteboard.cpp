#include "PlatformKitLinux/gnome/GnomePasteboard.h"

#include <algorithm>
#include <array>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::gnome {

struct GnomePasteboard::State {
    std::atomic<std::int64_t> count = 0;
    // Our writes counted as they were asked and not yet seen landing: the shell's report of
    // each moves nothing, so the count read right after setString() stands for that copy.
    std::atomic<std::int64_t> writesAhead = 0;
    std::weak_ptr<GnomePasteboard> owner;
    // Writes wait on the shell: never on the caller's thread, and in the order asked.
    std::shared_ptr<WorkQueue> writes = std::make_shared<WorkQueue>("com.veskor.pellory.gnome.clipboard");

    // Whether a write of ours was still to be reported; one fewer now.
    bool takeWriteAhead() {
        auto ahead = writesAhead.load();
        while (ahead > 0 && !writesAhead.compare_exchange_weak(ahead, ahead - 1)) {}
        return ahead > 0;
    }

    void tellOwner() {
        mainQueue().async([owner = owner] {
            if (auto pasteboard = owner.lock()) pasteboard->changed.emit();
        });
    }
};

GnomePasteboard::GnomePasteboard(std::shared_ptr<ShellExtension> extension)
    : extension_(std::move(extension)), state_(std::make_shared<State>()) {}

std::shared_ptr<GnomePasteboard> GnomePasteboard::make(std::shared_ptr<ShellExtension> extension) {
    std::shared_ptr<GnomePasteboard> made(new GnomePasteboard(std::move(extension)));
    made->state_->owner = made;
    const std::weak_ptr<State> weakState = made->state_;
    made->extension_->listen({.focusChanged = nullptr,
                              .keyBindingActivated = nullptr,
                              .clipboardChanged =
                                  [weakState](ProcessID, const std::string&, bool written) {
                                      const auto state = weakState.lock();
                                      if (!state) return;
                                      // Our own copy moved the count when it was asked for.
                                      if (!written || !state->takeWriteAhead()) ++state->count;
                                      state->tellOwner();
                                  },
                              .monitorsChanged = nullptr,
                              .readinessChanged = nullptr});
    return made;
}

std::int64_t GnomePasteboard::changeCount() { return state_->count; }

std::optional<std::uint64_t> GnomePasteboard::owner() { return static_cast<std::uint64_t>(state_->count.load()); }

std::vector<std::string> GnomePasteboard::types() {
    return extension_->clipboardTypes().value_or(std::vector<std::string>{});
}

std::optional<std::string> GnomePasteboard::data(std::string_view type) {
    auto content = extension_->clipboardContent(std::string(type));
    if (!content) return std::nullopt;
    return std::move(*content);
}

std::optional<std::string> GnomePasteboard::string() { return readString().text; }

TextReading GnomePasteboard::readString() {
    const auto offered = types();
    // Each of these is UTF-8 as Wayland and X11 programs offer text.
    constexpr std::array<std::string_view, 4> textTypes{PasteboardType::plainText, "UTF8_STRING", "text/plain",
                                                        "STRING"};
    for (const auto type : textTypes) {
        if (std::ranges::find(offered, type) == offered.end()) continue;
        auto content = extension_->clipboardContent(std::string(type));
        if (content) return {std::move(*content)};
        return {std::nullopt,
                content.error().kind == ShellError::Kind::tooLarge ? TextUnread::tooLarge : TextUnread::notSent};
    }
    return {};
}

void GnomePasteboard::writeString(std::string_view text, bool concealed, Written written) {
    ++state_->writesAhead;
    const std::int64_t count = ++state_->count;
    state_->writes->write([extension = extension_, state = state_, text = std::string(text), concealed,
                           written = std::move(written), count] {
        const auto set = extension->setClipboard(text, concealed);
        if (!set) {
            // Nothing will report it; the count stays where it went, as counts never shrink.
            state->takeWriteAhead();
            Logger("com.veskor.pellory", "clipboard")
                .error("The copy did not reach the clipboard: {public}", set.error().sentence);
        }
        if (written)
            mainQueue().async(
                [written, count = set ? std::optional<std::int64_t>(count) : std::nullopt] { written(count); });
    });
}

}  // namespace pellory::platform::gnome

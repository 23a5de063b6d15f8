#include "PlatformKitLinux/gnome/GnomePasteboard.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"
#include "PlatformKitLinux/pasteboard/AnnouncedReadings.h"

namespace pellory::platform::gnome {
namespace {

// The first text form offered; each of these is UTF-8 as Wayland and X11 programs offer text.
std::optional<std::string> textTypeOf(const std::vector<std::string>& offered) {
    constexpr std::array<std::string_view, 4> textTypes{PasteboardType::plainText, "UTF8_STRING", "text/plain",
                                                        "STRING"};
    for (const auto type : textTypes)
        if (std::ranges::find(offered, type) != offered.end()) return std::string(type);
    return std::nullopt;
}

TextUnread unreadBecause(const ShellError& error) {
    return error.kind == ShellError::Kind::tooLarge ? TextUnread::tooLarge : TextUnread::notSent;
}

bool lists(const std::vector<std::string>& types, std::string_view type) {
    return std::ranges::find(types, type) != types.end();
}

}  // namespace

struct GnomePasteboard::State : std::enable_shared_from_this<GnomePasteboard::State> {
    using Reading = AnnouncedReadings::Reading;

    std::atomic<std::int64_t> count = 0;
    // Our writes counted as they were asked and not yet seen landing: the shell's report of
    // each moves nothing, so the count read right after setString() stands for that copy.
    std::atomic<std::int64_t> writesAhead = 0;
    std::weak_ptr<GnomePasteboard> owner;
    // Writes wait on the shell: never on the caller's thread, and in the order asked.
    std::shared_ptr<WorkQueue> writes = std::make_shared<WorkQueue>("com.veskor.pellory.gnome.clipboard");
    std::weak_ptr<ShellExtension> extension;

    std::mutex mutex;
    AnnouncedReadings readings{mutex};
    std::shared_ptr<WorkQueue> reads = std::make_shared<WorkQueue>("com.veskor.pellory.gnome.clipboard-read");

    // On the extension's thread, as the shell announces copy `number`: reads it now, before the
    // next copy can take its place.
    void startReading(std::int64_t number) {
        std::shared_ptr<Reading> reading;
        {
            std::lock_guard lock(mutex);
            if (!readings.on()) return;
            reading = readings.begin(number);
        }
        reads->async([state = shared_from_this(), reading] {
            state->read(*reading);
            std::lock_guard lock(state->mutex);
            state->readings.finish(*reading);
        });
    }

    // Whether a newer copy was announced: the shell answers for what it holds now.
    bool overtaken(const Reading& reading) const { return count.load() > reading.count; }

    void read(Reading& reading) {
        auto& copy = reading.copy;
        const auto shell = extension.lock();
        if (!shell || overtaken(reading)) {
            copy.replaced = true;
            return;
        }
        copy.types = shell->clipboardTypes().value_or(std::vector<std::string>{});
        bool marked = lists(copy.types, PasteboardType::concealed);
        if (!marked && lists(copy.types, PasteboardType::passwordManagerHint)) {
            if (auto hint = shell->clipboardContent(std::string(PasteboardType::passwordManagerHint)))
                copy.hint = std::move(*hint);
            marked = readPasswordManagerHint(copy.hint) != PasswordManagerHint::notSecret;
        }
        // A marked copy's text is read for its digest alone: GNOME offers it again unmarked once
        // its program quits.
        if (const auto type = textTypeOf(copy.types); type && !overtaken(reading)) {
            if (auto text = shell->clipboardContent(*type))
                AnnouncedReadings::takeText(reading, std::move(*text), marked);
            else
                copy.textUnread = unreadBecause(text.error());
        }
        if (overtaken(reading)) {
            if (copy.text) ::explicit_bzero(copy.text->data(), copy.text->size());
            copy = AnnouncedCopy{.replaced = true};
        }
    }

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
    made->state_->extension = made->extension_;
    const std::weak_ptr<State> weakState = made->state_;
    made->extension_->listen({.focusChanged = nullptr,
                              .keyBindingActivated = nullptr,
                              .clipboardChanged =
                                  [weakState](ProcessID, const std::string&, bool written) {
                                      const auto state = weakState.lock();
                                      if (!state) return;
                                      // Our own copy moved the count when it was asked for.
                                      if (!written || !state->takeWriteAhead()) state->startReading(++state->count);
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
    const auto type = textTypeOf(types());
    if (!type) return {};
    auto content = extension_->clipboardContent(*type);
    if (content) return {std::move(*content)};
    return {std::nullopt, unreadBecause(content.error())};
}

bool GnomePasteboard::readEachCopy(bool on) {
    state_->readings.setOn(on);
    return true;
}

std::optional<Pasteboard::AnnouncedCopy> GnomePasteboard::announcedCopy(std::int64_t changeCount) {
    // Each reading makes at most three calls, each bounded.
    return state_->readings.await(changeCount, ShellExtension::transferCallTimeout * 3);
}

void GnomePasteboard::writeString(std::string_view text, bool concealed, Written written) {
    ++state_->writesAhead;
    const std::int64_t count = ++state_->count;
    // Known as written: the history needs no read of its own copy.
    auto reading = std::make_shared<State::Reading>();
    reading->count = count;
    reading->done = true;
    reading->copy.types = {std::string(PasteboardType::plainText)};
    if (concealed) {
        reading->copy.types.emplace_back(PasteboardType::concealed);
        reading->copy.types.emplace_back(PasteboardType::passwordManagerHint);
        reading->copy.hint = std::string(PasteboardType::passwordManagerSecret);
        reading->copy.markedDigest = MarkedSecrets::digestOf(text);
    } else {
        reading->copy.text = std::string(text);
    }
    {
        std::lock_guard lock(state_->mutex);
        if (state_->readings.on()) state_->readings.keep(reading);
    }
    state_->writes->write([extension = extension_, state = state_, text = std::string(text), concealed,
                           written = std::move(written), count, reading] {
        const auto set = extension->setClipboard(text, concealed);
        if (!set) {
            // Nothing will report it; the count stays where it went, as counts never shrink.
            state->takeWriteAhead();
            {
                // Nor does the clipboard hold it.
                std::lock_guard lock(state->mutex);
                reading->copy = AnnouncedCopy{};
            }
            Logger("com.veskor.pellory", "clipboard")
                .error("The copy did not reach the clipboard: {public}", set.error().sentence);
        }
        if (written)
            mainQueue().async(
                [written, count = set ? std::optional<std::int64_t>(count) : std::nullopt] { written(count); });
    });
}

}  // namespace pellory::platform::gnome

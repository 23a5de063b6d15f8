#include "PlatformKitLinux/gnome/GnomeTopBarItem.h"

#include <mutex>
#include <optional>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::gnome {
namespace {

const Logger& topBarLog() {
    static const Logger logger("com.veskor.pellory", "gnome");
    return logger;
}

}  // namespace

struct GnomeTopBarItem::State {
    std::weak_ptr<ShellExtension> extension;
    std::mutex mutex;
    // What the item shows, and whether the extension has it as it is.
    std::optional<TopBarContent> content;
    bool sent = false;
    Handlers handlers;                // main thread only
    GnomeTopBarItem* item = nullptr;  // main thread only; cleared as the item goes
    WorkQueue queue{"com.veskor.pellory.gnome-top-bar"};

    // Sends the latest content unless the extension has it; calls queued behind a newer one send
    // nothing, so a burst of changes costs one call.
    static void send(const std::weak_ptr<State>& weak) {
        const auto state = weak.lock();
        if (!state) return;
        state->queue.async([weak] {
            const auto alive = weak.lock();
            const auto extension = alive ? alive->extension.lock() : nullptr;
            // Without the extension nothing is sent: the item goes out once it comes.
            if (!extension || !extension->isReady()) return;
            TopBarContent content;
            {
                std::lock_guard lock(alive->mutex);
                if (alive->sent || !alive->content) return;
                content = *alive->content;
                alive->sent = true;
            }
            if (const auto shown = extension->setIndicator(content); !shown) {
                std::lock_guard lock(alive->mutex);
                if (alive->content == content) alive->sent = false;
                topBarLog().error("Pellory's item could not be shown in GNOME Shell's top bar: {public}",
                                  shown.error().sentence);
            }
        });
    }
};

GnomeTopBarItem::GnomeTopBarItem(std::shared_ptr<ShellExtension> extension) : state_(std::make_shared<State>()) {
    state_->extension = extension;
    state_->item = this;
    const std::weak_ptr<State> weak = state_;
    extension->listen({.focusChanged = nullptr,
                       .keyBindingActivated = nullptr,
                       .clipboardChanged = nullptr,
                       .monitorsChanged = nullptr,
                       .windowDragged = nullptr,
                       .indicatorActivated =
                           [weak](int id) {
                               mainQueue().async([weak, id] {
                                   if (const auto state = weak.lock(); state && state->handlers.chosen)
                                       state->handlers.chosen(id);
                               });
                           },
                       .indicatorOpened =
                           [weak] {
                               mainQueue().async([weak] {
                                   if (const auto state = weak.lock(); state && state->handlers.opening)
                                       state->handlers.opening();
                               });
                           },
                       // An extension that came (back) has no item of ours yet.
                       .readinessChanged =
                           [weak](bool ready) {
                               const auto state = weak.lock();
                               if (!state) return;
                               {
                                   std::lock_guard lock(state->mutex);
                                   state->sent = false;
                               }
                               if (ready) State::send(weak);
                               mainQueue().async([weak] {
                                   if (const auto state = weak.lock(); state && state->item)
                                       state->item->showsChanged.emit();
                               });
                           }});
}

GnomeTopBarItem::~GnomeTopBarItem() { state_->item = nullptr; }

bool GnomeTopBarItem::shows() const {
    const auto extension = state_->extension.lock();
    return extension && extension->isReady();
}

void GnomeTopBarItem::show(TopBarContent content) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->content == content) return;
        state_->content = std::move(content);
        state_->sent = false;
    }
    State::send(state_);
}

void GnomeTopBarItem::setHandlers(Handlers handlers) { state_->handlers = std::move(handlers); }

}  // namespace pellory::platform::gnome

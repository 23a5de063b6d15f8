#include "PlatformKitLinux/gnome/GnomeKeyboardLayout.h"

#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::gnome {

namespace {

const Logger& gnomeLayoutLog() {
    static const Logger logger("com.veskor.pellory", "keyboard");
    return logger;
}

}  // namespace

std::shared_ptr<GnomeKeyboardLayout> GnomeKeyboardLayout::follow(std::shared_ptr<ShellExtension> extension,
                                                                 std::function<void(std::uint32_t index)> told) {
    std::shared_ptr<GnomeKeyboardLayout> made(new GnomeKeyboardLayout);
    made->extension_ = extension;
    made->told_ = std::make_shared<std::function<void(std::uint32_t)>>(std::move(told));
    made->queue_ = std::make_shared<WorkQueue>("com.veskor.pellory.gnome-keyboard");
    std::weak_ptr<GnomeKeyboardLayout> weak = made;
    // The listener runs on the extension's thread, which must not call the extension: the answer
    // is asked from the queue, and each switch goes through the same queue, after it.
    extension->listen({.keyboardLayoutChanged =
                           [weak](std::uint32_t index) {
                               if (const auto follower = weak.lock())
                                   follower->queue_->write([told = follower->told_, index] { (*told)(index); });
                           },
                       .readinessChanged =
                           [weak](bool ready) {
                               if (const auto follower = weak.lock(); follower && ready) follower->read();
                           }});
    return made;
}

GnomeKeyboardLayout::~GnomeKeyboardLayout() = default;

void GnomeKeyboardLayout::read() {
    queue_->write([extension = extension_, told = told_] {
        const auto shell = extension.lock();
        if (!shell) return;
        const auto index = shell->keyboardLayout();
        if (!index) {
            gnomeLayoutLog().error("GNOME Shell did not tell its active keyboard layout: {public}",
                                   index.error().sentence);
            return;
        }
        (*told)(*index);
    });
}

void GnomeKeyboardLayout::waitUntilIdle() { queue_->waitUntilIdle(); }

}  // namespace pellory::platform::gnome

#include "ActionKit/WindowManager.h"

#include <algorithm>
#include <utility>

#include "ActionKit/WindowLayout.h"
#include "CoreKit/logs/Log.h"
#include "PlatformKit/permissions/Permissions.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

WindowManager::WindowManager()
    : queue_(std::make_unique<platform::SerialQueue>("com.veskor.pellory.windows", platform::Qos::userInitiated)) {}

WindowManager::~WindowManager() {
    // The queue's destructor runs what is queued, which still needs the restore table.
    queue_.reset();
}

void WindowManager::enqueue(std::function<void()> task) {
    queued_.fetch_add(1);
    queue_->async([this, task = std::move(task)] {
        {
            const std::scoped_lock lock(moving_);
            task();
        }
        queued_.fetch_sub(1);
    });
}

void WindowManager::apply(WindowCommand command, platform::ProcessID pid, ScreenSnapshot screens,
                          std::uint64_t window) {
    enqueue(
        [this, command, pid, window, screens = std::move(screens)]() { performApply(command, pid, screens, window); });
}

void WindowManager::applyToFrontmost(WindowCommand command, std::optional<ScreenSnapshot> screens) {
    // A restore takes its entry as it reckons the target, so it is never tried twice.
    if (!screens && command != WindowCommand::restore && applyHereIfKept(command)) return;
    enqueue([this, command, screens = std::move(screens)]() mutable {
        applyTo(command, platform::workspace()->frontmostProcessIdentifier(), std::move(screens));
    });
}

bool WindowManager::applyHereIfKept(WindowCommand command) {
    if (queued_.load() != 0) return false;
    const std::unique_lock lock(moving_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    const platform::KeptAnswersOnly kept;
    applyTo(command, platform::workspace()->frontmostProcessIdentifier());
    return !kept.missed();
}

void WindowManager::rememberFrontmostBeforeMenu() {
    enqueue([this] { beforeMenu_ = platform::workspace()->frontmostProcessIdentifier(); });
}

void WindowManager::applyToFrontmostBeforeMenu(WindowCommand command) {
    enqueue([this, command] {
        // Read once: a later menu that opened unseen falls back to the frontmost.
        const auto before = std::exchange(beforeMenu_, std::nullopt);
        applyTo(command, before ? before : platform::workspace()->frontmostProcessIdentifier());
    });
}

void WindowManager::applyTo(WindowCommand command, std::optional<platform::ProcessID> frontmost,
                            std::optional<ScreenSnapshot> screens) {
    if (!frontmost) return;
    // Our own windows (settings, notepad, vault, welcome) are never moved by a binding.
    if (*frontmost == platform::workspace()->ownProcessIdentifier()) {
        Log::action().notice("Ignoring window command: Pellory itself is frontmost");
        return;
    }
    performApply(command, *frontmost, screens ? *screens : ScreenSnapshot::current());
}

std::optional<std::string> WindowManager::whyCannotMoveWindows() {
    const auto accessibility = platform::accessibility();
    if (!accessibility || accessibility->isProcessTrusted()) return std::nullopt;
    const auto permissions = platform::permissions();
    auto why = permissions ? permissions->helpText(platform::PermissionKind::accessibility) : std::string();
    if (why.empty()) why = "This desktop lets Pellory move no window for now.";
    return why;
}

void WindowManager::waitUntilIdle() {
    queue_->sync([] {
        if (const auto accessibility = platform::accessibility())
            accessibility->awaitSentChanges(platform::seconds(messagingTimeoutSeconds));
    });
}

void WindowManager::performApply(WindowCommand command, platform::ProcessID pid, const ScreenSnapshot& screens,
                                 std::uint64_t windowNumber) {
    // Only a restore reads the entries, and it always runs on the queue, which drops them first:
    // the thread that read a key asks /proc nothing before its command.
    if (!platform::KeptAnswersOnly::active()) dropEntriesOfEndedProcesses();
    auto accessibility = platform::accessibility();
    auto app = platform::AXElement::application(pid);
    app.setMessagingTimeout(messagingTimeoutSeconds);

    platform::AXResult<platform::AXElement> window = app;
    if (windowNumber != 0)
        window->windowNumber = windowNumber;
    else
        window = accessibility->focusedWindow(app);
    // What was missed here is done again on the queue, which says what fails there.
    if (!window) {
        if (!platform::KeptAnswersOnly::anyMissed()) Log::action().notice("No focused window for pid {}", pid);
        return;
    }
    const auto frame = accessibility->frame(*window);
    if (!frame) {
        if (!platform::KeptAnswersOnly::anyMissed())
            Log::action().notice("Could not read window frame for pid {}", pid);
        return;
    }

    const Rect current = WindowLayout::cocoaFrame(*frame, screens.primaryHeight);
    auto target = resolveTarget(command, current, screens, *window);
    if (!target) return;
    if (command != WindowCommand::restore)
        restoreFrames_.insert_or_assign(pid, RestoreEntry{window->windowIdentifier(), current});
    setFrame(*accessibility, WindowLayout::accessibilityFrame(*target, screens.primaryHeight), *window, app);
}

std::optional<Rect> WindowManager::resolveTarget(WindowCommand command, const Rect& current,
                                                 const ScreenSnapshot& screens, const platform::AXElement& window) {
    const auto& frames = screens.visibleFrames;
    switch (command) {
    case WindowCommand::nextDisplay:
    case WindowCommand::previousDisplay: {
        if (frames.size() < 2) return std::nullopt;
        auto from = WindowLayout::screen(current, frames);
        if (!from) return std::nullopt;
        const auto count = static_cast<std::ptrdiff_t>(frames.size());
        const std::ptrdiff_t step = command == WindowCommand::nextDisplay ? 1 : -1;
        const Rect& source = frames[*from];
        const Rect& destination =
            frames[static_cast<std::size_t>((static_cast<std::ptrdiff_t>(*from) + step + count) % count)];
        const double rx = (current.minX() - source.minX()) / source.size.width;
        const double ry = (current.minY() - source.minY()) / source.size.height;
        return Rect{
            {destination.minX() + rx * destination.size.width, destination.minY() + ry * destination.size.height},
            {std::min(destination.size.width, current.size.width),
             std::min(destination.size.height, current.size.height)}};
    }
    case WindowCommand::restore: {
        // Only the window that was moved goes back; another window of the same application
        // keeps its place, and the entry waits for its own window.
        auto entry = restoreFrames_.find(window.pid);
        if (entry == restoreFrames_.end() || entry->second.window != window.windowIdentifier()) {
            Log::action().notice("Nothing to restore for pid {}", window.pid);
            return std::nullopt;
        }
        Rect frame = entry->second.frame;
        restoreFrames_.erase(entry);
        return frame;
    }
    default: {
        const std::size_t index = WindowLayout::screen(current, frames).value_or(0);
        if (index >= frames.size()) return std::nullopt;
        return WindowLayout::frame(command, frames[index], current.size);
    }
    }
}

void WindowManager::setFrame(platform::Accessibility& accessibility, const Rect& frame,
                             const platform::AXElement& window, const platform::AXElement& app) {
    // Some applications animate, and drop moves, while assistive mode is on.
    const bool enhanced = accessibility.enhancedUserInterface(app).value_or(false);
    if (enhanced) (void)accessibility.setEnhancedUserInterface(app, false);
    (void)accessibility.setFrame(window, frame);
    if (enhanced) (void)accessibility.setEnhancedUserInterface(app, true);
}

void WindowManager::dropEntriesOfEndedProcesses() {
    if (restoreFrames_.empty()) return;
    auto workspace = platform::workspace();
    std::erase_if(restoreFrames_, [&](const auto& entry) { return !workspace->isRunning(entry.first); });
}

}  // namespace pellory

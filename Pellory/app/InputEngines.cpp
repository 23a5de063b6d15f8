#include "Pellory/app/InputEngines.h"

#include <algorithm>
#include <utility>

#include "ActionKit/ActionRunner.h"
#include "ActionKit/KeystrokeSender.h"
#include "ActionKit/WindowManager.h"
#include "ActionKit/WindowSnapper.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "CoreKit/settings/AppSettings.h"
#include "HotkeyEngine/HotkeyEngine.h"
#include "MouseGestureKit/MouseGestureEngine.h"
#include "Pellory/ui/panels/SnapPreviewWindow.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/session/SessionEvents.h"
#include "PlatformKit/workspace/Workspace.h"
#include "gestures/GestureEngine.h"
#include "gestures/MultitouchError.h"

namespace pellory {

namespace {

// Frames closer together than this are not shown; the inspector draws at most at 60 Hz.
constexpr double framePublishInterval = 1.0 / 60.0;
// Frame times are sums of doubles: a 60 Hz device's frames must not fall short by rounding.
constexpr double frameTimeTolerance = 1e-9;

}  // namespace

std::shared_ptr<InputEngines> InputEngines::create(Services services) {
    auto engines = std::make_shared<InputEngines>(Token{}, std::move(services));
    engines->wire();
    return engines;
}

InputEngines::InputEngines(Token, Services services)
    : diagnostics_(services.diagnostics),
      store_(std::move(services.store)),
      permissions_(std::move(services.permissions)),
      settings_(std::move(services.settings)),
      actions_(std::move(services.actions)),
      mouseGestures_(MouseGestureEngine::create()),
      snapper_(std::make_shared<WindowSnapper>(std::make_shared<WindowManager>())),
      snapPreview_(std::make_unique<SnapPreviewWindow>()),
      hotkeys_(std::make_shared<HotkeyEngine>(diagnostics_)),
      gestures_(std::make_shared<GestureEngine>(nullptr, diagnostics_)) {}

InputEngines::~InputEngines() {
    // The engines' threads must not outlive the handlers that point back here.
    hotkeys_->stop();
    gestures_->stop();
    mouseGestures_->stop();
    snapper_->stop();
}

void InputEngines::wire() {
    std::weak_ptr<InputEngines> weak = weak_from_this();
    // Both engines hand a fired binding on from their own thread: a window command goes from there
    // to the window queue, anything else to the main queue, where the action runs; one hop per
    // binding either way, and the main thread wakes only for what it does.
    const auto here = [](std::function<void()> block) { block(); };
    auto trigger = [weak, runner = std::weak_ptr<ActionRunner>(actions_)](const Mapping& mapping) {
        // The engines stop before the runner goes: never the last reference here.
        const auto actions = runner.lock();
        if (!actions || actions->runFromHere(mapping.action)) return;
        platform::mainQueue().async([weak, mapping] {
            if (auto self = weak.lock()) self->actions_->runFired(mapping.action);
        });
    };
    hotkeys_->setTriggerQueue(here);
    hotkeys_->setOnTrigger(trigger);
    hotkeys_->setOnHeldElsewhereChanged([weak] {
        platform::mainQueue().async([weak] {
            auto self = weak.lock();
            if (!self) return;
            auto held = self->hotkeys_->heldElsewhere();
            if (held == self->shortcutsHeldElsewhere_) return;
            for (const auto& spec : held)
                if (std::ranges::find(self->shortcutsHeldElsewhere_, spec) == self->shortcutsHeldElsewhere_.end())
                    self->note("hotkey",
                               spec.displayString() + " is held by another program; its binding does not act");
            self->shortcutsHeldElsewhere_ = std::move(held);
            self->changed();
        });
    });
    gestures_->setTriggerQueue(here);
    gestures_->setOnTrigger(trigger);
    gestures_->setOnDevicesChanged([weak] {
        platform::mainQueue().async([weak] {
            if (auto self = weak.lock()) self->touchpadsDidChange();
        });
    });
    gestures_->setOnRecognize([weak](const GestureSpec& gesture) {
        platform::mainQueue().async([weak, gesture] {
            auto self = weak.lock();
            if (!self || self->lastGesture_ == gesture) return;
            self->lastGesture_ = gesture;
            self->changed();
        });
    });
    if (const auto events = platform::events())
        if (auto connection = events->observeTapAvailability([weak] {
                platform::mainQueue().async([weak] {
                    if (auto self = weak.lock()) self->tapAvailabilityDidChange();
                });
            }))
            tapAvailability_ = std::move(*connection);
    // The compositor can start or stop telling its window drags while snapping is on.
    snapper_->onStateChanged = [weak] {
        auto self = weak.lock();
        if (!self) return;
        const auto& why = self->snapper_->whyUnavailable();
        if (why)
            self->note("snap", "window snapping is unavailable: " + *why);
        else if (self->snapper_->isRunning())
            self->note("snap", "window snapping started: the compositor tells window drags again");
        self->changed();
    };
    snapper_->onPreview = [weak](std::optional<Rect> frame) {
        auto self = weak.lock();
        if (!self) return;
        if (frame)
            self->snapPreview_->show(*frame);
        else
            self->snapPreview_->hide();
    };
}

void InputEngines::runTriggered(const Mapping& mapping) { actions_->run(mapping.action); }

namespace {

// The shortcuts worth taking from the desktop: one whose action types where nothing can type is
// left to the program in front.
std::vector<Mapping> actingShortcuts(const std::vector<Mapping>& mappings) {
    if (!KeystrokeSender::whyCannotSend()) return mappings;
    std::vector<Mapping> acting;
    for (const auto& mapping : mappings)
        if (!mapping.trigger.hotkey() || !KeystrokeSender::typesKeystrokes(mapping.action)) acting.push_back(mapping);
    return acting;
}

}  // namespace

void InputEngines::update(const std::vector<Mapping>& mappings) {
    hotkeys_->update(actingShortcuts(mappings));
    gestures_->update(mappings);
    mouseGestures_->update(mappings);
}

void InputEngines::start() {
    started_ = true;
    hotkeys_->update(actingShortcuts(store_->mappings()));
    gestures_->update(store_->mappings());
    startMouseGestures();
    startEngines();
}

void InputEngines::startMouseGestures() {
    // Asking the display server or the compositor which app is in front waits for its answer: a
    // worker asks. An activation heard before that answer is newer, and the answer is dropped.
    frontmostReads_.ask(
        [workspace = platform::workspace()] {
            const auto app = workspace->frontmostApplication();
            return app ? app->bundleIdentifier : std::nullopt;
        },
        [this](std::optional<std::string> frontmost) { mouseGestures_->setFrontmostApp(std::move(frontmost)); });
    activationObserver_ = platform::sessionEvents()->observeDidActivateApplication(
        [weak = weak_from_this()](std::optional<platform::RunningApplication> app) {
            auto self = weak.lock();
            if (!self) return;
            self->frontmostReads_.supersede();
            self->mouseGestures_->setFrontmostApp(app ? app->bundleIdentifier : std::nullopt);
        });
    mouseGestures_->onNote = [weak = weak_from_this()](const std::string& text) {
        if (auto self = weak.lock()) self->note("mouse", text);
    };
    mouseGestures_->onGesture = [weak = weak_from_this()](const Mapping& mapping) {
        auto self = weak.lock();
        if (!self) return;
        if (self->willRunMouseGestureAction) self->willRunMouseGestureAction(mapping.action);
        self->runTriggered(mapping);
    };
    mouseGestures_->update(store_->mappings());
}

void InputEngines::didWake() {
    if (!gestures_->isRunning()) return;
    gestures_->stop();
    if (auto started = gestures_->start(); !started) {
        note("gesture", "woke from sleep — could not reopen the trackpad stream: " + started.error().description());
        Log::gesture().error("Reopening after wake failed: {public}", started.error().description());
        return;
    }
    note("gesture", "woke from sleep — trackpad stream reopened");
}
void InputEngines::touchpadsDidChange() {
    const bool wasRunning = gestures_->isRunning();
    // Input Devices counts the touchpads too: its row follows them.
    permissions_->refresh();
    if (!isEnabled_) return;
    gestures_->stop();
    startGestures();
    const bool running = gestures_->isRunning();
    if (running != wasRunning)
        note("gesture", running ? "trackpad connected — reading it"
                                : "trackpad gone — " + gestureError_.value_or("no trackpad can be read"));
    changed();
}

void InputEngines::setEnabled(bool enabled) {
    isEnabled_ = enabled;
    if (enabled) {
        startEngines();
    } else {
        stopEngines();
        // Nothing waits for a grant while the engines are off.
        stopWaitingForGrant();
    }
    changed();
}

bool InputEngines::isWindowSnappingEnabled() const { return settings_->isWindowSnappingEnabled(); }

std::optional<std::string> InputEngines::snappingUnavailable() const {
    if (!isWindowSnappingEnabled()) return std::nullopt;
    if (snapError_) return "Window snapping is unavailable: it could not start. " + *snapError_;
    if (const auto& why = snapper_->whyUnavailable()) return "Window snapping is unavailable. " + *why;
    return std::nullopt;
}

std::optional<std::string> InputEngines::snappingNote() const {
    if (!isWindowSnappingEnabled() || snappingUnavailable()) return std::nullopt;
    return snapper_->note();
}

void InputEngines::setWindowSnappingEnabled(bool enabled) {
    settings_->setWindowSnappingEnabled(enabled);
    if (enabled) {
        startSnapping();
    } else {
        snapStarts_.supersede();
        snapper_->stop();
    }
    changed();
}

void InputEngines::startEngines() {
    permissions_->refresh();
    mouseGestures_->setMasterEnabled(true);
    // The taps are made on their own threads; their answers come back here.
    hotkeys_->start(hotkeyStarts_.reply<EventTap::StartResult>(
        [this](EventTap::StartResult started) { hotkeysStarted(std::move(started)); }));
    startSnapping();
    startGestures();
    // Which engines run changed, and views read that at each redraw without observing it.
    changed();
}

void InputEngines::hotkeysStarted(EventTap::StartResult started) {
    const bool lost = std::exchange(restartingAfterLoss_, false);
    if (!started) {
        const std::string reason = started.error().description();
        if (lost) {
            Log::core().notice("Shortcuts stopped acting: {public}", reason);
            if (onShortcutsLost) onShortcutsLost(reason);
        }
        // Polling helps only when a grant is what is missing; without an input backend no
        // grant changes anything. Set before the error is announced: views read
        // blockingPermission() then.
        const bool waitsForGrant = started.error().isPermissionMissing();
        if (!waitsForGrant) stopWaitingForGrant();
        hotkeysWaitForGrant_ = waitsForGrant;
        setEngineError(reason);
        Log::core().notice("Hotkey engine did not start: {public}", reason);
        note("launch", "hotkey engine did not start: " + reason);
        if (waitsForGrant) permissions_->beginPolling(1.0);
    } else {
        setEngineError(std::nullopt);
        hotkeysWaitForGrant_ = false;
        permissions_->endPolling();
    }
    changed();
}

void InputEngines::startGestures() {
    if (auto started = gestures_->start(); !started) {
        const std::string reason = started.error().description();
        // Set before the error is announced: views read it then.
        foundNoTrackpad_ = started.error().kind == MultitouchError::Kind::noDevices;
        setGestureError(reason);
        // A computer without a trackpad is normal: it is said once, as a notice.
        if (!foundNoTrackpad_)
            Log::gesture().notice("Gesture engine did not start: {public}", reason);
        else if (!saidNoTrackpad_)
            Log::gesture().notice("No trackpad: gestures start when one is connected");
        if (foundNoTrackpad_) saidNoTrackpad_ = true;
    } else {
        foundNoTrackpad_ = false;
        setGestureError(std::nullopt);
    }
}

void InputEngines::startSnapping() {
    if (!isWindowSnappingEnabled() || !isEnabled_) return;
    snapper_->start(snapStarts_.reply<EventTap::StartResult>([this](EventTap::StartResult started) {
        if (!started) {
            const std::string reason = started.error().description();
            setSnapError(reason);
            Log::action().notice("Window snapping did not start: {public}", reason);
        } else {
            setSnapError(std::nullopt);
        }
        changed();
    }));
}

void InputEngines::stopEngines() {
    // A start still being answered no longer counts.
    hotkeyStarts_.supersede();
    snapStarts_.supersede();
    hotkeys_->stop();
    gestures_->stop();
    mouseGestures_->setMasterEnabled(false);
    snapper_->stop();
    foundNoTrackpad_ = false;
    setEngineError(std::nullopt);
    setGestureError(std::nullopt);
}

void InputEngines::retryEngines() {
    stopEngines();
    if (isEnabled_)
        startEngines();
    else
        changed();
}

void InputEngines::retryShortcutsHeldElsewhere() { hotkeys_->retryHeldElsewhere(); }

void InputEngines::permissionsDidChange() {
    // Called with a reading's answer, on a turn of its own: never under startEngines().
    if (!isEnabled_) return;
    if (!engineError_) {
        hotkeysWaitForGrant_ = false;
        permissions_->endPolling();
        return;
    }
    if (!isGranted(permissions_->accessibility())) return;
    Log::core().info("Permission granted — restarting engines");
    stopEngines();
    if (isEnabled_) startEngines();
    // A request from a view may have started the poll; with nothing left to grant it watches
    // for nothing, even though the engine still fails for another reason.
    if (!hotkeysWaitForGrant_ && permissions_->inputMonitoring() != PermissionState::denied) permissions_->endPolling();
}

void InputEngines::tapAvailabilityDidChange() {
    // Taps that can be made again come back through the grant they waited for, when this reading
    // is applied.
    permissions_->refresh();
    if (!started_ || !isEnabled_ || engineError_ || !hotkeys_->isRunning()) return;
    Log::core().info("The desktop's taps came or went — restarting engines");
    stopEngines();
    restartingAfterLoss_ = true;
    startEngines();
}

void InputEngines::requestPermission(Permission permission) {
    switch (permission) {
    case Permission::accessibility:
        permissions_->promptForAccessibility();
        permissions_->openSettings(Permission::accessibility);
        break;
    case Permission::inputMonitoring: {
        const PermissionState before = permissions_->inputMonitoring();
        permissions_->requestInputMonitoring();
        // The system asks by itself only while the answer is undetermined.
        if (before == PermissionState::denied) permissions_->openSettings(Permission::inputMonitoring);
        break;
    }
    }
}

bool InputEngines::openPermissionSettings(Permission permission) { return permissions_->openSettings(permission); }

void InputEngines::releasePermissionPoll() {
    if (!hotkeysWaitForGrant_) permissions_->endPolling();
}

void InputEngines::stopWaitingForGrant() {
    if (std::exchange(hotkeysWaitForGrant_, false)) permissions_->endPolling();
}

std::optional<Permission> InputEngines::blockingPermission() const {
    // A failure no grant can mend is blocked by no permission.
    if (!engineError_ || !hotkeysWaitForGrant_) return std::nullopt;
    if (!isGranted(permissions_->accessibility())) return Permission::accessibility;
    if (!isGranted(permissions_->inputMonitoring())) return Permission::inputMonitoring;
    return std::nullopt;
}

bool InputEngines::isHotkeyEngineRunning() const { return hotkeys_->isRunning(); }

bool InputEngines::isGestureEngineRunning() const { return gestures_->isRunning(); }

void InputEngines::setInspecting(bool inspecting) {
    isInspecting_ = inspecting;
    if (inspecting) {
        gestures_->setOnFrame([weak = weak_from_this()](const TouchFrame& frame) {
            platform::mainQueue().async([weak, frame] {
                if (auto self = weak.lock()) self->receiveFrame(frame);
            });
        });
    } else {
        gestures_->setOnFrame(nullptr);
        latestFrame_.reset();
        heldFrame_.reset();
        if (auto timer = std::exchange(heldFrameTimer_, nullptr)) timer->cancel();
    }
    changed();
}

void InputEngines::receiveFrame(TouchFrame frame) {
    // A restarted device may count its time from zero again: its frames carry on after the last
    // one seen, a full interval later so that the first of them is shown. Without this the
    // picture would stay frozen until the device's clock caught up with the old one.
    frame.timestamp += frameClockOffset_;
    if (lastFrameTime_ && frame.timestamp < *lastFrameTime_) {
        const double resumed = *lastFrameTime_ + framePublishInterval;
        frameClockOffset_ += resumed - frame.timestamp;
        frame.timestamp = resumed;
    }
    lastFrameTime_ = frame.timestamp;
    if (!isInspecting_) return;
    if (!lastPublish_ || frame.timestamp - *lastPublish_ >= framePublishInterval - frameTimeTolerance) {
        publishFrame(frame);
        return;
    }
    // The last frame of a touch (the fingers lifting) may come too soon after the one shown.
    heldFrame_ = std::move(frame);
    if (heldFrameTimer_) return;
    heldFrameTimer_ =
        platform::mainQueue().asyncAfter(platform::seconds(framePublishInterval), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->publishHeldFrame();
        });
}

void InputEngines::publishHeldFrame() {
    heldFrameTimer_.reset();
    if (!heldFrame_ || !isInspecting_) return;
    publishFrame(*heldFrame_);
}

void InputEngines::publishFrame(const TouchFrame& frame) {
    lastPublish_ = frame.timestamp;
    heldFrame_.reset();
    latestFrame_ = std::make_shared<const TouchFrame>(frame);
    frameChanged();
}

std::vector<SystemGestureConflicts::MappingConflict> InputEngines::gestureConflicts() const {
    return gestureConflicts(SystemGestureSettings::current());
}

std::vector<SystemGestureConflicts::MappingConflict> InputEngines::gestureConflicts(
    const SystemGestureSettings& system) const {
    return SystemGestureConflicts::scan(store_->mappings(), system);
}

void InputEngines::clearLastGesture() {
    if (!lastGesture_) return;
    lastGesture_.reset();
    changed();
}

void InputEngines::setEngineError(std::optional<std::string> error) {
    if (engineError_ == error) return;
    engineError_ = std::move(error);
    changed();
}

void InputEngines::setGestureError(std::optional<std::string> error) {
    if (gestureError_ == error) return;
    gestureError_ = std::move(error);
    changed();
}

void InputEngines::setSnapError(std::optional<std::string> error) {
    if (snapError_ == error) return;
    snapError_ = std::move(error);
    changed();
}

void InputEngines::note(const std::string& category, const std::string& message) {
    diagnostics_.note(category, message);
}

}  // namespace pellory

#pragma once
// The input engines and the state the views show of them: shortcuts, trackpad gestures, mouse
// gestures and window snapping, the master switch over all of them, their errors, the wait for a
// permission grant, the touch inspector's feed and the gesture conflicts. Main thread only; every
// callback it installs holds it weakly.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/GestureSpec.h"
#include "CoreKit/bindings/HotkeySpec.h"
#include "CoreKit/bindings/Mapping.h"
#include "CoreKit/input/EventTap.h"
#include "CoreKit/system/PermissionsMonitor.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"
#include "gestures/SystemGestureConflicts.h"
#include "gestures/TouchFrame.h"

namespace pellory {

class ActionRunner;
class AppSettings;
class DiagnosticLog;
class GestureEngine;
class HotkeyEngine;
class MappingStore;
class MouseGestureEngine;
class SnapPreviewWindow;
class WindowSnapper;

class InputEngines final : public std::enable_shared_from_this<InputEngines> {
    struct Token {};

public:
    // The coordinator's services the engines read and drive.
    struct Services {
        std::shared_ptr<MappingStore> store;
        std::shared_ptr<PermissionsMonitor> permissions;
        std::shared_ptr<AppSettings> settings;
        std::shared_ptr<ActionRunner> actions;
        DiagnosticLog& diagnostics;
    };

    // Builds the engines and connects them to each other; starts nothing.
    static std::shared_ptr<InputEngines> create(Services services);
    InputEngines(Token, Services services);
    ~InputEngines();
    InputEngines(const InputEngines&) = delete;
    InputEngines& operator=(const InputEngines&) = delete;

    const std::shared_ptr<HotkeyEngine>& hotkeys() const { return hotkeys_; }
    const std::shared_ptr<GestureEngine>& gestures() const { return gestures_; }
    const std::shared_ptr<MouseGestureEngine>& mouseGestures() const { return mouseGestures_; }
    const std::shared_ptr<WindowSnapper>& snapper() const { return snapper_; }
    const SnapPreviewWindow& snapPreview() const { return *snapPreview_; }

    // Hands the bindings to the engines and starts them.
    void start();
    // The trackpad stream does not survive sleep: a running engine reopens it.
    void didWake();
    // Trackpads came, went or became readable: while the master switch is on, the gesture engine
    // starts again on those there now, or says why it cannot.
    void touchpadsDidChange();
    // The bindings changed.
    void update(const std::vector<Mapping>& mappings);
    // The permissions changed: a grant the hotkey engine waited for restarts the engines.
    void permissionsDidChange();
    // The desktop took the taps away or can make them again (GNOME's extension switched off or
    // on): the permissions are read again (their answer comes later), and running engines start
    // again, so that shortcuts the desktop no longer acts on show as not active and come back with it.
    void tapAvailabilityDidChange();

    // The master switch of every input engine; every assignment runs its reaction.
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled);
    bool isWindowSnappingEnabled() const;
    void setWindowSnappingEnabled(bool enabled);

    // Public so that other services (a restored backup) can bring the engines back.
    void startEngines();
    void startSnapping();
    // Stops everything and starts again while the master switch is on.
    void retryEngines();
    // Asks again for the shortcuts other programs held; the list changes when the answer comes.
    void retryShortcutsHeldElsewhere();

    void requestPermission(Permission permission);
    // False when the platform had no place to show; its help text says what to change instead.
    bool openPermissionSettings(Permission permission);
    // What keeps the hotkey engine from running: Accessibility before Input Monitoring; none
    // when it runs or failed for a reason no grant mends.
    std::optional<Permission> blockingPermission() const;
    // A view that watched the permissions (the first-run window) is done with the poll: it ends
    // unless the hotkey engine still waits for a grant.
    void releasePermissionPoll();

    const std::optional<std::string>& engineError() const { return engineError_; }
    const std::optional<std::string>& gestureError() const { return gestureError_; }
    // The gesture engine's last start found no trackpad at all (not one it may not read); false
    // while the engines are off.
    bool foundNoTrackpad() const { return foundNoTrackpad_; }
    const std::optional<std::string>& snapError() const { return snapError_; }
    // What the user reads where snapping is switched on but could not start, or the compositor
    // cannot tell it window drags for now: it is off, and why. Nothing while it runs or is
    // switched off.
    std::optional<std::string> snappingUnavailable() const;
    // What snapping changes on the desktop while it runs (GNOME: the shell's own edge tiling is
    // off). Nothing otherwise.
    std::optional<std::string> snappingNote() const;
    // The bound combinations another program holds (usually the window manager): they do not
    // act here. As the hotkey engine last reported, on the main thread.
    const std::vector<HotkeySpec>& shortcutsHeldElsewhere() const { return shortcutsHeldElsewhere_; }
    bool isHotkeyEngineRunning() const;
    bool isGestureEngineRunning() const;

    // The touch inspector's feed: while on, contact frames reach latestFrame at most once per
    // 1/60 s of frame time; a frame held back by that limit is shown 1/60 s later unless a newer
    // one came first, so the picture never stays on fingers that have lifted. Every assignment
    // installs or removes the frame handler again, even of the value already set.
    bool isInspecting() const { return isInspecting_; }
    void setInspecting(bool inspecting);
    // Null while none was shown. Its time stamp never goes back, not even when the engine was
    // restarted and the device counts its time afresh.
    const std::shared_ptr<const TouchFrame>& latestFrame() const { return latestFrame_; }
    const std::optional<GestureSpec>& lastGesture() const { return lastGesture_; }
    void clearLastGesture();

    // The enabled trackpad-gesture bindings that collide with a gesture the desktop claims.
    std::vector<SystemGestureConflicts::MappingConflict> gestureConflicts() const;
    std::vector<SystemGestureConflicts::MappingConflict> gestureConflicts(const SystemGestureSettings& system) const;

    // Emitted on the main thread after any of the state above changed, except a new latestFrame.
    platform::Signal<> changed;
    // Emitted on the main thread after latestFrame changed (up to 60 times a second): only the
    // touch inspector draws it, so nothing else redraws at that rate.
    platform::Signal<> frameChanged;
    // Called on the main thread with a mouse gesture's action just before it runs.
    std::function<void(const ActionSpec&)> willRunMouseGestureAction;
    // Called on the main thread with the reason when the shortcuts that acted stopped because the
    // desktop took them away.
    std::function<void(const std::string& why)> onShortcutsLost;

private:
    void wire();
    void startMouseGestures();
    void startGestures();
    void stopEngines();
    void hotkeysStarted(EventTap::StartResult started);
    void stopWaitingForGrant();
    void runTriggered(const Mapping& mapping);
    void receiveFrame(TouchFrame frame);
    void publishFrame(const TouchFrame& frame);
    void publishHeldFrame();
    void setEngineError(std::optional<std::string> error);
    void setGestureError(std::optional<std::string> error);
    void setSnapError(std::optional<std::string> error);
    void note(const std::string& category, const std::string& message);

    DiagnosticLog& diagnostics_;
    const std::shared_ptr<MappingStore> store_;
    const std::shared_ptr<PermissionsMonitor> permissions_;
    const std::shared_ptr<AppSettings> settings_;
    const std::shared_ptr<ActionRunner> actions_;

    // Built in this order.
    std::shared_ptr<MouseGestureEngine> mouseGestures_;
    std::shared_ptr<WindowSnapper> snapper_;
    std::unique_ptr<SnapPreviewWindow> snapPreview_;
    std::shared_ptr<HotkeyEngine> hotkeys_;
    std::shared_ptr<GestureEngine> gestures_;

    std::shared_ptr<const TouchFrame> latestFrame_;
    std::optional<GestureSpec> lastGesture_;
    // Frame times as published: the device's plus what keeps them going forward. Kept through
    // restarts of the engine and of the feed.
    double frameClockOffset_ = 0;
    std::optional<double> lastFrameTime_;
    std::optional<double> lastPublish_;
    std::optional<TouchFrame> heldFrame_;
    std::shared_ptr<platform::Cancellable> heldFrameTimer_;
    bool isInspecting_ = false;
    bool isEnabled_ = true;
    std::optional<std::string> engineError_;
    std::vector<HotkeySpec> shortcutsHeldElsewhere_;
    std::optional<std::string> gestureError_;
    bool saidNoTrackpad_ = false;
    bool foundNoTrackpad_ = false;
    std::optional<std::string> snapError_;
    // Set once start() ran: before it nothing runs that the desktop could take away.
    bool started_ = false;
    // Set while engines that ran start again because the desktop took their taps away.
    bool restartingAfterLoss_ = false;
    platform::ScopedConnection tapAvailability_;
    // Set while the hotkey engine failed for want of a grant; the permission poll runs for it.
    bool hotkeysWaitForGrant_ = false;
    platform::ScopedConnection activationObserver_;
    // Whether the hotkey and snapping taps could be made; a stop supersedes those on their way.
    platform::Answers hotkeyStarts_;
    platform::Answers snapStarts_;
    // The app in front when mouse gestures start; an activation heard sooner supersedes it.
    platform::Answers frontmostReads_{"com.veskor.pellory.input.frontmost", platform::Qos::userInitiated};
};

}  // namespace pellory

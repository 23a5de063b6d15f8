#pragma once
// Makes shortcut bindings global: an active tap watches every key-down, swallows the ones that
// match an enabled binding and hands that binding to the owner on the engine's trigger queue, or
// on the queue the owner named.
// Everything else passes to the applications unchanged and unlogged.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "CoreKit/bindings/HotkeySpec.h"
#include "CoreKit/bindings/Mapping.h"
#include "CoreKit/input/EventTap.h"
#include "CoreKit/input/Modifiers.h"

namespace pellory {

class DiagnosticLog;

class HotkeyEngine {
public:
    using TriggerHandler = std::function<void(const Mapping&)>;
    // Runs a block on a queue and returns at once.
    using TriggerQueue = std::function<void(std::function<void()>)>;
    // Called on the tap thread for every key-down the tap judged; must be quick.
    using KeyObserver = std::function<void(std::uint16_t keyCode, Modifiers modifiers, bool matched)>;

    static constexpr const char* tapLabel = "hotkeys";
    static constexpr std::uint64_t eventMask = 0x1400;  // key down, flags changed

    // Notes fired bindings in `diagnostics`, which must outlive the engine's tap.
    explicit HotkeyEngine(DiagnosticLog& diagnostics);
    // Stops a running tap.
    ~HotkeyEngine();
    HotkeyEngine(const HotkeyEngine&) = delete;
    HotkeyEngine& operator=(const HotkeyEngine&) = delete;

    // Starts the "hotkeys" tap unless it runs, returning at once; `started` hears, on any
    // thread, whether the tap thread could make it (EventTap::start). After a failure the engine
    // runs nothing and may be started again later.
    void start(EventTap::Started started);
    // The same, waiting for the answer (probes and tests).
    EventTap::StartResult start();
    void stop();
    bool isRunning() const;

    // Replaces the table from the whole list; the next key-down already uses it, and the tap
    // declares exactly its combinations as what it may swallow.
    void update(const std::vector<Mapping>& mappings);

    // The table's combinations another program holds (a window manager's own shortcuts): their
    // key-downs go to that program, and this engine lets them pass without firing, so that one
    // press never acts twice. Empty while the engine does not run. Any thread.
    std::vector<HotkeySpec> heldElsewhere() const;
    // Called on any thread, with no lock held, after heldElsewhere() changed.
    void setOnHeldElsewhereChanged(std::function<void()> handler);
    // Asks again for the combinations held elsewhere, which their program may have let go of
    // without a word; never waits, and a change comes through the handler above.
    void retryHeldElsewhere();

    // While set, every key-down passes untouched and nothing fires: a recorder in the app's own
    // windows is taking the keys, also a combination that is bound. Any thread.
    void setPassingKeys(bool passing);
    bool isPassingKeys() const;

    // Runs on the engine's trigger queue, never on the tap thread unless the owner's queue runs
    // blocks where they are handed over: one binding at a time, in the order fired.
    void setOnTrigger(TriggerHandler handler);
    // Runs the trigger handler on `queue` instead (empty: the engine's queue again). An owner
    // whose handler would only move the binding to a queue of its own names that queue here: the
    // binding gets there in one hop, not two. A queue that runs the block at once runs the handler
    // on the tap thread, which must then only hand the binding on.
    void setTriggerQueue(TriggerQueue queue);
    // Blocks until the bindings handed to the engine's own queue so far have run (tests).
    void waitForTriggers();
    TriggerHandler onTrigger() const;
    void setObserveKeys(KeyObserver observer);
    KeyObserver observeKeys() const;

private:
    void makeTap();
    struct Core;
    std::shared_ptr<Core> core_;
    std::unique_ptr<EventTap> tap_;      // only the owner's thread touches it
    platform::Swallowable swallowable_;  // the table's combinations; the owner's thread only
};

}  // namespace pellory

#pragma once
// logind's protocol for delay inhibitors, apart from the bus: hold a lock while someone must act
// before the machine sleeps or powers off, give it back once they have acted (the machine waits
// for nothing else), and take it again after the machine woke or the power-off was called off.
// One thread drives it; the two actions are called on that thread, from inside its methods.
#include <functional>

namespace pellory::platform {

class DelayInhibitor {
public:
    // `requestLock` asks for a lock, answered later by lockGranted() or lockRefused();
    // `releaseLock` gives back the lock held now.
    DelayInhibitor(std::function<void()> requestLock, std::function<void()> releaseLock);

    // Whether anyone must act before sleep or power-off.
    void setWanted(bool wanted);
    // The machine is about to sleep (true) or woke (false).
    void prepareForSleep(bool starting);
    // The machine is about to power off (true) or the power-off was called off (false).
    void prepareForPowerOff(bool starting);
    // Once per start of sleep or power-off, after the observers of that start ran.
    void observersRan();

    // The answer to a request. False when the lock is no longer needed and must be given back
    // at once.
    bool lockGranted();
    // Not retried before the next wake or the next change of observers.
    void lockRefused();

    bool holdsLock() const { return held_; }

private:
    bool suspending() const { return sleeping_ || poweringOff_; }
    void takeIfNeeded();

    std::function<void()> requestLock_;
    std::function<void()> releaseLock_;
    bool wanted_ = false;
    bool held_ = false;
    bool requesting_ = false;
    bool sleeping_ = false;
    bool poweringOff_ = false;
    int observersPending_ = 0;
};

}  // namespace pellory::platform

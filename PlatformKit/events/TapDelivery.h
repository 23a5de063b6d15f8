#pragma once
// A tap's callback as a backend hands it the events it reads: on the tap's loop, or on the
// reading thread itself once the tap said its callback may run there (TapPort::setCalledWhereRead).
#include <atomic>
#include <memory>
#include <mutex>

#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/events/TapAnswer.h"

namespace pellory::platform {

class TapDelivery {
public:
    // `loop` must outlive the delivery or its detach(), whichever comes first.
    TapDelivery(TapCallback callback, RunLoop& loop);
    TapDelivery(const TapDelivery&) = delete;
    TapDelivery& operator=(const TapDelivery&) = delete;

    void setCalledWhereRead(bool calledWhereRead) { calledWhereRead_ = calledWhereRead; }

    // Calls the callback with a copy of `event`, here or on the loop. `answer`, where the stream
    // waits for one, is given the callback's answer, or lets the event pass when the tap went
    // before the callback could run.
    void deliver(EventType type, const Event& event, const std::shared_ptr<TapAnswer>& answer = nullptr);
    // The port is gone: no callback starts after this, queued or not.
    void detach();

private:
    std::mutex mutex_;
    RunLoop* loop_;  // null once detached
    std::shared_ptr<TapCallback> callback_;
    // Set for a callback that is quick and never waits.
    std::atomic<bool> calledWhereRead_{false};
};

}  // namespace pellory::platform

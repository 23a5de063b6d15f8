#include "PlatformKitLinux/evdev/TapStream.h"

#include <algorithm>
#include <atomic>

#include "PlatformKit/events/TapAnswer.h"
#include "PlatformKit/log/Log.h"

namespace pellory::platform::evdev {

namespace {

const Logger& tapStreamLog() {
    static const Logger logger("com.veskor.pellory", "events");
    return logger;
}

bool isMotion(EventType type) {
    return type == EventTypes::mouseMoved || type == EventTypes::leftMouseDragged ||
           type == EventTypes::rightMouseDragged || type == EventTypes::otherMouseDragged;
}

}  // namespace

struct TapStream::Tap : std::enable_shared_from_this<Tap> {
    TapOptions options = TapOptions::defaultTap;
    std::uint64_t mask = 0;
    TapCallback callback;
    RunLoop* loop = nullptr;
    std::atomic<bool> enabled{true};
    std::mutex swallowMutex;
    Swallowable swallowable;
    // Held while the callback runs, so a removed tap's callback never starts.
    std::recursive_mutex runMutex;
    bool alive = true;

    bool isActive() const { return options == TapOptions::defaultTap && enabled; }
    bool wants(EventType type) const { return enabled && (mask & maskBit(type)) != 0; }
    bool maySwallow(EventType type, const Event& event) {
        std::lock_guard lock(swallowMutex);
        return swallowable.covers(type, event);
    }
    std::shared_ptr<TapAnswer> deliver(EventType type, const Event& event) {
        auto answer = std::make_shared<TapAnswer>();
        auto pending = std::make_shared<PendingTapCall>(answer);
        loop->perform([self = shared_from_this(), pending, type, event] {
            std::lock_guard lock(self->runMutex);
            if (!self->alive) return;
            Event copy = event;
            pending->answer->give(self->callback(type, copy));
        });
        return answer;
    }
};

class TapStream::Port final : public TapPort {
public:
    Port(std::shared_ptr<Tap> tap, std::weak_ptr<TapStream> stream)
        : tap_(std::move(tap)), stream_(std::move(stream)) {}
    ~Port() override {
        {
            std::lock_guard lock(tap_->runMutex);
            tap_->alive = false;
            tap_->enabled = false;
        }
        if (auto stream = stream_.lock()) {
            {
                std::lock_guard lock(stream->mutex_);
                std::erase(stream->taps_, tap_);
            }
            stream->recount();
        }
    }
    void setEnabled(bool enabled) override {
        tap_->enabled = enabled;
        if (auto stream = stream_.lock()) stream->recount();
    }
    bool isEnabled() const override { return tap_->enabled; }
    void setSwallowable(Swallowable what) override {
        std::lock_guard lock(tap_->swallowMutex);
        tap_->swallowable = std::move(what);
    }

private:
    std::shared_ptr<Tap> tap_;
    std::weak_ptr<TapStream> stream_;
};

TapStream::TapStream(Forward forward, ActiveTapsChanged activeTapsChanged, std::chrono::milliseconds answerTimeout)
    : forward_(std::move(forward)), activeTapsChanged_(std::move(activeTapsChanged)), answerTimeout_(answerTimeout) {
    // The translator asks only when it needs the area; what it asks is whatever was set last.
    translator_.setPointerArea([this]() -> std::vector<Rect> {
        InputTranslator::PointerArea area;
        {
            std::lock_guard lock(mutex_);
            area = pointerArea_;
        }
        return area ? area() : std::vector<Rect>{};
    });
}

void TapStream::setPointerArea(InputTranslator::PointerArea area) {
    std::lock_guard lock(mutex_);
    pointerArea_ = std::move(area);
}

std::shared_ptr<TapPort> TapStream::addTap(TapOptions options, std::uint64_t eventMask, TapCallback callback,
                                           RunLoop& deliverOn) {
    auto tap = std::make_shared<Tap>();
    tap->options = options;
    tap->mask = eventMask;
    tap->callback = std::move(callback);
    tap->loop = &deliverOn;
    {
        std::lock_guard lock(mutex_);
        taps_.insert(taps_.begin(), tap);
    }
    recount();
    return std::make_shared<Port>(std::move(tap), weak_from_this());
}

int TapStream::activeTapCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::ranges::count_if(taps_, [](const auto& tap) { return tap->isActive(); }));
}

void TapStream::recount() {
    if (activeTapsChanged_) activeTapsChanged_(activeTapCount());
}

bool TapStream::dispatch(Event& event, bool swallowable) {
    std::vector<std::shared_ptr<Tap>> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = taps_;
    }
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout_;
    for (const auto& tap : snapshot) {
        if (!tap->wants(event.type)) continue;
        if (!swallowable || tap->options == TapOptions::listenOnly || !tap->maySwallow(event.type, event)) {
            tap->deliver(event.type, event);
            continue;
        }
        const auto answer = tap->deliver(event.type, event)->wait(deadline);
        if (!answer) {
            // The grabbed devices wait for us: a tap that does not answer is switched off.
            tap->enabled = false;
            tapStreamLog().error("An event tap did not answer within {public} ms and was switched off",
                                 answerTimeout_.count());
            tap->deliver(EventTypes::tapDisabledByTimeout, event);
            recount();
            continue;
        }
        if (!*answer) return false;
    }
    return true;
}

void TapStream::feed(int device, const input_event& input, bool grabbed) {
    auto& report = reports_[device];
    bool keep = input.type == EV_KEY || input.type == EV_REL;
    if (input.type == EV_KEY && input.value != 1 && report.swallowedKeys.contains(input.code)) {
        keep = false;
        if (input.value == 0) report.swallowedKeys.erase(input.code);
    }
    for (auto& event : translator_.translate(input)) {
        if (dispatch(event, grabbed)) continue;
        if (isMotion(event.type) || event.type == EventTypes::scrollWheel) {
            report.dropMotion = true;
        } else {
            keep = false;
            if (input.type == EV_KEY && input.value == 1) report.swallowedKeys.insert(input.code);
        }
    }
    if (input.type == EV_SYN && input.code == SYN_REPORT) {
        if (report.dropMotion) std::erase_if(report.pending, [](const input_event& e) { return e.type == EV_REL; });
        report.dropMotion = false;
        if (grabbed && !report.pending.empty()) {
            report.pending.push_back(input);
            forward_(report.pending);
        }
        report.pending.clear();
    } else if (keep) {
        report.pending.push_back(input);
    }
}

void TapStream::forget(int device) { reports_.erase(device); }

void TapStream::post(const Event& posted) {
    auto event = posted;
    dispatch(event, false);
    const auto played = playedEvents(posted, translator_.flags(), translator_.pointer());
    if (!played.empty()) forward_(played);
    if (isMotion(posted.type)) translator_.setPointer(posted.location);
}

}  // namespace pellory::platform::evdev

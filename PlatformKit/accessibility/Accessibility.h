#pragma once
// Reading and moving other applications' windows through the accessibility interface.
// Positions are in accessibility space: origin at the primary display's top-left, y down, in
// points. Every call waits for the application (on X11, the window manager) at most its element's
// messaging time-out; one that does not answer in time gives cannotComplete.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/foundation/Geometry.h"

namespace pellory::platform {

using ProcessID = std::int32_t;

struct AXError {
    enum class Code { failure, cannotComplete, notTrusted, noValue, attributeUnsupported, invalidElement, unavailable };
    Code code = Code::failure;

    std::string description() const;
    friend bool operator==(const AXError&, const AXError&) = default;
};

template <class T>
using AXResult = std::expected<T, AXError>;

// Identifies one window for as long as it exists; a window that closes never hands its
// identity to another.
struct WindowIdentifier {
    ProcessID pid = 0;
    std::uint64_t number = 0;
    friend auto operator<=>(const WindowIdentifier&, const WindowIdentifier&) = default;
};

// A handle on an application (window number 0) or one of its windows. A value: copying it
// keeps the messaging time-out; elements obtained through an element inherit its time-out.
struct AXElement {
    // The platform's default before anything is set.
    static constexpr double defaultMessagingTimeoutSeconds = 6.0;

    ProcessID pid = 0;
    std::uint64_t windowNumber = 0;
    Duration messagingTimeout = seconds(defaultMessagingTimeoutSeconds);

    static AXElement application(ProcessID pid) { return AXElement{pid, 0}; }
    bool isApplication() const { return windowNumber == 0; }
    WindowIdentifier windowIdentifier() const { return {pid, windowNumber}; }
    void setMessagingTimeout(double timeoutSeconds) { messagingTimeout = seconds(timeoutSeconds); }

    friend bool operator==(const AXElement&, const AXElement&) = default;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Whether this process may use the interface; every call fails with notTrusted otherwise.
    virtual bool isProcessTrusted() = 0;

    // The application's focused window; noValue when it has none.
    virtual AXResult<AXElement> focusedWindow(const AXElement& application) = 0;

    // The window's top-left corner and size.
    virtual AXResult<Point> position(const AXElement& window) = 0;
    virtual AXResult<Size> size(const AXElement& window) = 0;
    virtual AXResult<void> setPosition(const AXElement& window, Point position) = 0;
    virtual AXResult<void> setSize(const AXElement& window, Size size) = 0;
    // The position and size read together: one question where the platform answers both at once.
    virtual AXResult<Rect> frame(const AXElement& window);
    // Both at once: size, position, then size again, so the move is not clamped by the old size
    // and the old position does not keep the window from growing; where the platform moves and
    // sizes a window in one request it sends just that one. Each step is tried; the first
    // failure is the result.
    virtual AXResult<void> setFrame(const AXElement& window, Rect frame);

    // The application's enhanced user interface flag (assistive mode), which makes some
    // applications animate and refuse window moves while it is on.
    virtual AXResult<bool> enhancedUserInterface(const AXElement& application) = 0;
    virtual AXResult<void> setEnhancedUserInterface(const AXElement& application, bool enabled) = 0;
    // Waits, at most `timeout`, until the window manager has answered a frame sent without waiting
    // (KeptAnswersOnly). Blocks: off the main thread.
    virtual void awaitSentChanges(Duration timeout) { (void)timeout; }
};

// A scope on one thread in which the window backends answer only from what they keep and never
// wait for the display server: an answer they would have to ask for fails at once and marks the
// scope missed, and a window's new frame goes out without waiting for the window manager's answer
// (a later change of that window waits for it first). For a caller that must not wait (the thread
// that reads the server's events), which does the whole work again where waiting is allowed when
// anything was missed. Backends that keep nothing miss nothing here: they are never asked in one.
class KeptAnswersOnly {
public:
    KeptAnswersOnly();
    ~KeptAnswersOnly();
    KeptAnswersOnly(const KeptAnswersOnly&) = delete;
    KeptAnswersOnly& operator=(const KeptAnswersOnly&) = delete;

    bool missed() const { return missed_; }
    // Whether one is open on this thread.
    static bool active();
    // A backend found no kept answer, or would have had to wait.
    static void noteMissed();
    // Whether the innermost one open on this thread missed anything so far.
    static bool anyMissed();

private:
    KeptAnswersOnly* outer_;
    bool missed_ = false;
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<Accessibility> accessibility();
void installAccessibility(std::shared_ptr<Accessibility> accessibility);

}  // namespace pellory::platform

#pragma once
// Keeps the screen from blanking while a hold lasts: the desktop's org.freedesktop.ScreenSaver
// Inhibit on the session bus where a desktop answers it, else the X server's own screen saver
// suspended (MIT-SCREEN-SAVER). Both services drop a hold whose client goes away, so the bus
// connection and the X connection stay open while it is held. Every call runs on a work queue of
// the inhibitor's own, never on the caller's thread: a desktop that is slow to answer holds nobody
// up. A release is a write, so quit waits for it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pellory::platform {

class ScreenSaverInhibitor {
public:
    // How the screen is kept lit, or why it cannot be.
    struct Outcome {
        enum class Kind { screenSaverService, xServer, failed };
        Kind kind = Kind::failed;
        std::string failure;  // a complete sentence, for `failed`
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // Releases its hold (on the worker) when destroyed.
    class Hold {
    public:
        virtual ~Hold() = default;
    };

    // `sessionBusAddress`: a D-Bus address instead of the user's bus; `display`: an X display
    // instead of $DISPLAY.
    explicit ScreenSaverInhibitor(std::optional<std::string> sessionBusAddress = std::nullopt,
                                  std::optional<std::string> display = std::nullopt);
    // Never waits: a release still queued runs after it.
    ~ScreenSaverInhibitor();
    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    // Asks for the hold on the worker and returns at once; `finished` runs on the worker once it
    // is known how the screen is kept lit (or that it cannot be).
    std::unique_ptr<Hold> hold(std::string application, std::string reason,
                               std::function<void(const Outcome&)> finished = {});

    // Waits until every hold and release asked for so far was carried out.
    void waitUntilIdle();

    struct Worker;

private:
    std::shared_ptr<Worker> worker_;
};

}  // namespace pellory::platform

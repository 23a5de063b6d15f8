#pragma once
// Reads the text selected in the focused element of the frontmost application, with its bounds,
// on a queue of its own, and hands the result to the main thread. A read that finds nothing leaves
// the failed step in plain words in lastFailureReason(), so the owner can log why.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/SerialQueue.h"
#include "PlatformKit/selection/SelectionAccessibility.h"
#include "SelectionKit/SelectedText.h"

namespace pellory::selection {

class SelectionReader {
public:
    // The accessibility messaging time-out of every read, in seconds.
    static constexpr double timeoutSeconds = 0.3;

    explicit SelectionReader(std::shared_ptr<platform::SelectionAccessibility> accessibility);
    // Reads already scheduled still finish and deliver.
    ~SelectionReader();
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    // Returns at once; `completion` runs on the main thread exactly once, with nothing when no
    // non-blank selection was found.
    // `onRequest`: the user asked (see SelectionAccessibility::focusedElementOnRequest).
    void read(std::function<void(std::optional<SelectedText>)> completion, bool onRequest = false);
    // A one-line diagnosis of the selection attributes that the frontmost application's focused
    // element offers; `completion` runs on the main thread exactly once.
    void describeSelectionSupport(std::function<void(std::string)> completion);

    // "not attempted" until a read finds nothing; a successful read leaves it as it is.
    static std::string lastFailureReason();
    static void setLastFailureReason(std::string reason);
    // The name of the app that was in front when the last read found nothing, where it has one.
    static std::optional<std::string> lastFailureApp();

    struct Found {
        std::string text;
        std::optional<platform::Rect> bounds;
    };
    // The read itself, on the calling thread.
    static std::optional<Found> readSynchronously(platform::SelectionAccessibility& accessibility,
                                                  platform::Duration timeout, bool onRequest = false);

private:
    std::shared_ptr<platform::SelectionAccessibility> accessibility_;
    std::unique_ptr<platform::SerialQueue> queue_;
};

}  // namespace pellory::selection

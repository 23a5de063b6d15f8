#pragma once
// A tree of user-interface elements per application, for tests: each element carries the
// selection attributes it offers, and one element per application, and one across the session,
// has the focus. A hung application answers nothing, as one that misses its time-out. Thread-safe.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/selection/SelectionAccessibility.h"

namespace pellory::platform {

class SimSelectionAccessibility final : public SelectionAccessibility {
public:
    // What one element offers; an absent member is an attribute the element lacks.
    struct Element {
        std::optional<std::string> role;
        std::optional<std::string> selectedText;
        std::optional<SelectedRangeValue> selectedRange;
        std::optional<std::string> stringForRange;
        std::optional<Rect> boundsForRange;
        std::optional<std::string> stringForMarkerRange;  // offered with a marker range when set
        bool hasMarkerRange = false;
        std::optional<Rect> boundsForMarkerRange;
        std::optional<std::vector<std::string>> attributeNames;
    };

    // The root element of `application`'s tree; added on first use.
    std::uint64_t root(ProcessID application);
    std::uint64_t addElement(std::uint64_t parent, Element element);
    void update(std::uint64_t element, Element value);
    std::vector<std::uint64_t> children(std::uint64_t element) const;
    // Gives the element the focus in its application and across the session.
    void focus(std::uint64_t element);
    // Nothing has the focus across the session (an application may still hold one).
    void clearSessionFocus();
    void setHung(ProcessID application, bool hung);
    // The time-outs the calls came with, in order.
    std::vector<Duration> timeouts() const;
    // How many reads came as the user's requests (focusedElementOnRequest).
    std::size_t readsOnRequest() const;

    std::optional<UIElement> focusedElement(Duration messagingTimeout) override;
    std::optional<UIElement> focusedElement(ProcessID application, Duration messagingTimeout) override;
    std::optional<UIElement> focusedElementOnRequest(Duration messagingTimeout) override;
    std::optional<std::string> role(const UIElement& element) override;
    std::optional<std::string> selectedText(const UIElement& element) override;
    std::optional<SelectedRangeValue> selectedTextRange(const UIElement& element) override;
    std::optional<std::string> stringForRange(const UIElement& element, const SelectedRangeValue& range) override;
    std::optional<Rect> boundsForRange(const UIElement& element, const SelectedRangeValue& range) override;
    std::optional<TextMarkerRange> selectedTextMarkerRange(const UIElement& element) override;
    std::optional<std::string> stringForTextMarkerRange(const UIElement& element,
                                                        const TextMarkerRange& range) override;
    std::optional<Rect> boundsForTextMarkerRange(const UIElement& element, const TextMarkerRange& range) override;
    std::optional<std::vector<std::string>> attributeNames(const UIElement& element) override;

private:
    struct Node {
        ProcessID pid = 0;
        std::uint64_t parent = 0;
        Element value;
        std::vector<std::uint64_t> children;
    };
    // The element's node when its application answers; called under the lock.
    const Node* answering(const UIElement& element);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Node> nodes_;
    std::map<ProcessID, std::uint64_t> roots_;
    std::map<ProcessID, std::uint64_t> appFocus_;
    std::optional<std::uint64_t> sessionFocus_;
    std::map<ProcessID, bool> hung_;
    std::vector<Duration> timeouts_;
    std::size_t readsOnRequest_ = 0;
    std::uint64_t next_ = 1;
};

}  // namespace pellory::platform

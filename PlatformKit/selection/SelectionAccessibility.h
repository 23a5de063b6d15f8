#pragma once
// Reading the text a user has selected in another application, and where it sits on screen,
// through the accessibility interface. The calls mirror that interface's attributes: the selected
// string, the selected character range with the string and bounds for a range, and the opaque
// text-marker range some applications offer instead. Every call waits for the application at most
// the element's messaging time-out; one that does not answer in time gives nothing, as an absent
// attribute does.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/foundation/Geometry.h"

namespace pellory::platform {

// One element of an application's user interface (a text field, a document view...). A value;
// `handle` means something only to the backend that made it.
struct UIElement {
    ProcessID pid = 0;
    std::uint64_t handle = 0;
    Duration messagingTimeout = seconds(AXElement::defaultMessagingTimeoutSeconds);
    friend bool operator==(const UIElement&, const UIElement&) = default;
};

// A character range in an element's text: `location` and `length` in characters.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The selected-range attribute's value: present, but not always readable as a character range.
struct SelectedRangeValue {
    std::optional<TextRange> range;
    friend bool operator==(const SelectedRangeValue&, const SelectedRangeValue&) = default;
};

// An opaque text-marker range, meaningful only to the element that gave it.
struct TextMarkerRange {
    std::uint64_t handle = 0;
    friend bool operator==(const TextMarkerRange&, const TextMarkerRange&) = default;
};

class SelectionAccessibility {
public:
    virtual ~SelectionAccessibility() = default;

    // The element that has the keyboard focus across the session, or in one application; nothing
    // when none is focused, the application does not answer in time, or access is not granted.
    // The element keeps `messagingTimeout` for the calls made with it.
    virtual std::optional<UIElement> focusedElement(Duration messagingTimeout) = 0;
    virtual std::optional<UIElement> focusedElement(ProcessID application, Duration messagingTimeout) = 0;
    // The same when the user asked for the selection (a shortcut or a gesture): a selection the
    // focused program made since it last took the focus counts, though the asking press came after
    // it. Backends that date selections by the user's presses tell the two apart.
    virtual std::optional<UIElement> focusedElementOnRequest(Duration messagingTimeout) {
        return focusedElement(messagingTimeout);
    }

    virtual std::optional<std::string> role(const UIElement& element) = 0;
    virtual std::optional<std::string> selectedText(const UIElement& element) = 0;

    virtual std::optional<SelectedRangeValue> selectedTextRange(const UIElement& element) = 0;
    virtual std::optional<std::string> stringForRange(const UIElement& element, const SelectedRangeValue& range) = 0;
    // The range's bounds in accessibility space (origin top-left, y down), as the application
    // reports them; a rectangle of no size is passed on as it is.
    virtual std::optional<Rect> boundsForRange(const UIElement& element, const SelectedRangeValue& range) = 0;

    virtual std::optional<TextMarkerRange> selectedTextMarkerRange(const UIElement& element) = 0;
    virtual std::optional<std::string> stringForTextMarkerRange(const UIElement& element,
                                                                const TextMarkerRange& range) = 0;
    virtual std::optional<Rect> boundsForTextMarkerRange(const UIElement& element, const TextMarkerRange& range) = 0;

    // The names of the attributes the element offers, in its own order; nothing when they cannot
    // be read.
    virtual std::optional<std::vector<std::string>> attributeNames(const UIElement& element) = 0;
};

// The installed backend, outside the start-up slots (the program installs it with the selection
// bar); an empty slot is an error that names itself.
std::shared_ptr<SelectionAccessibility> selectionAccessibility();
void installSelectionAccessibility(std::shared_ptr<SelectionAccessibility> backend);
std::shared_ptr<SelectionAccessibility> installedSelectionAccessibility();

}  // namespace pellory::platform

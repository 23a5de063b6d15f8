#pragma once
// Reading the selection on Linux. Where the focused application exposes its widgets on the
// accessibility bus (AT-SPI2), the focused element's Text interface gives the selected range,
// its text and its on-screen extents. Otherwise (no focused element, or one with no selected
// text) the X11 PRIMARY selection, which every X11 program sets when text is selected, gives the
// text (asked for as UTF-8, else as Latin-1 or TEXT), up to 1 MiB and all of it within 2 seconds, and the pointer's
// position stands for the bounds. PRIMARY is taken only when the focused program owns it and took it
// at or after the user's latest key or button press (the press that made the selection); anything
// else is an older selection, or another program's. When the user asked for the selection (a
// shortcut, whose press comes after it), PRIMARY counts when the focused program took it since the
// window manager last changed the active window (_NET_ACTIVE_WINDOW, any window, so a move between
// two windows of one program counts too); without that property, the latest press still decides. The X connection
// should be this backend's own: it listens there for raw presses and PRIMARY's changes of owner. Positions are measured
// from the primary monitor's top-left corner. Text markers do not exist here: those calls always give nothing. On
// Wayland there is no X server: the compositor's primary selection is read instead, through `compositor`, which takes
// it only when it changed after the focus last moved to the focused program (no one can say more there of who made it);
// no pointer position stands for its bounds.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/selection/SelectionAccessibility.h"

#include "PlatformKitLinux/x11/Layout.h"

namespace pellory::platform {
namespace x11 {
class Connection;
}

class LinuxSelectionAccessibility final : public SelectionAccessibility {
public:
    // The compositor's primary selection, as one read of it found it.
    struct CompositorPrimary {
        enum class Outcome {
            none,         // nothing with text is highlighted
            read,         // `text`
            beforeFocus,  // it changed before the focus last moved to the focused program
            unread,       // `why` (too large, sent too slowly, the compositor did not answer)
        };
        Outcome outcome = Outcome::none;
        std::string text;
        std::string why;
    };
    // Blocks while it reads, within primaryTransferLimit and primaryLimit.
    using CompositorPrimaryReader = std::function<CompositorPrimary()>;

    // `accessibilityBusAddress` empty: asked of the session bus's accessibility launcher on each
    // read. `x11` absent: `compositor`'s primary selection instead, where there is one.
    LinuxSelectionAccessibility(std::shared_ptr<x11::Connection> x11, std::string accessibilityBusAddress = {},
                                CompositorPrimaryReader compositor = nullptr);
    ~LinuxSelectionAccessibility() override;

    std::optional<UIElement> focusedElement(Duration messagingTimeout) override;
    std::optional<UIElement> focusedElement(ProcessID application, Duration messagingTimeout) override;
    std::optional<UIElement> focusedElementOnRequest(Duration messagingTimeout) override;
    std::optional<std::string> role(const UIElement& element) override;
    std::optional<std::string> selectedText(const UIElement& element) override;
    std::optional<SelectedRangeValue> selectedTextRange(const UIElement& element) override;
    std::optional<std::string> stringForRange(const UIElement& element, const SelectedRangeValue& range) override;
    std::optional<Rect> boundsForRange(const UIElement& element, const SelectedRangeValue& range) override;
    std::optional<TextMarkerRange> selectedTextMarkerRange(const UIElement&) override { return std::nullopt; }
    std::optional<std::string> stringForTextMarkerRange(const UIElement&, const TextMarkerRange&) override {
        return std::nullopt;
    }
    std::optional<Rect> boundsForTextMarkerRange(const UIElement&, const TextMarkerRange&) override {
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> attributeNames(const UIElement& element) override;

    // The role the PRIMARY fallback's element reports.
    static constexpr const char* primarySelectionRole = "X11 PRIMARY selection";
    // The role of the compositor's primary selection's element.
    static constexpr const char* compositorSelectionRole = "Wayland primary selection";
    // A larger PRIMARY selection is not read: its element has no text.
    static constexpr std::size_t primaryLimit = std::size_t{1} << 20;
    // A PRIMARY selection sent in pieces that has not all come by then is not read either.
    static constexpr std::chrono::seconds primaryTransferLimit{2};
    // A rectangle on the root window (where X and the accessibility bus measure the screen) in
    // accessibility space, which begins at the primary monitor's top-left corner.
    static Rect fromRoot(Rect onRoot, x11::RootPoint primaryCorner);

    // Why a PRIMARY selection is passed over.
    static constexpr const char* primaryOfAnotherProgram = "owned by a program that is not focused and not read";
    static constexpr const char* primaryNotNew = "older than the latest key or button press and not read";
    static constexpr const char* primaryBeforeFocus =
        "made before the focus last moved to the focused program and not read";

private:
    struct Bus;
    struct OwnerChanges;
    // Why PRIMARY, owned by `owner`, is not the focused program's new selection; nothing when it is.
    // `onRequest`: since the program was made active rather than since the latest press.
    std::optional<std::string> whyPrimaryPassedOver(std::uint32_t owner, Duration timeout, bool onRequest);
    std::optional<UIElement> focusedOrPrimary(Duration timeout, bool onRequest);
    struct Remote {
        std::string busName;
        std::string path;
    };
    std::optional<UIElement> focused(std::optional<ProcessID> application, Duration timeout);
    std::optional<UIElement> primaryElement(Duration timeout, bool onRequest);
    std::optional<UIElement> compositorElement(Duration timeout);
    // Where accessibility space begins on the root window.
    x11::RootPoint primaryCorner(Duration timeout);
    std::optional<Remote> remote(const UIElement& element);
    bool isPrimary(const UIElement& element) const { return element.handle == primaryHandle; }

    static constexpr std::uint64_t primaryHandle = 1;

    std::shared_ptr<x11::Connection> x11_;
    std::string busAddress_;
    CompositorPrimaryReader compositor_;
    std::mutex mutex_;
    std::unique_ptr<Bus> bus_;
    std::map<std::uint64_t, Remote> elements_;
    std::uint64_t next_ = primaryHandle + 1;
    // The PRIMARY text and pointer read with the fallback element.
    std::optional<std::string> primaryText_;
    // Why a PRIMARY selection that was offered was not read (too large, sent too slowly).
    std::optional<std::string> primaryUnread_;
    // PRIMARY was passed over as old or another program's: a focused element says more.
    bool primaryPassedOver_ = false;
    std::optional<Point> pointer_;
    std::shared_ptr<OwnerChanges> ownerChanges_;
    ScopedConnection listening_;
};

}  // namespace pellory::platform

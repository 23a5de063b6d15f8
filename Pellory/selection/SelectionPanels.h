#pragma once
// What the selection controller needs of its two floating panels: the bar of buttons beside the
// selection and the answer panel near the pointer. The program's are Qt panels; the controller's
// tests record what they were asked to show. Positions are in screen space (origin at the primary
// display's bottom-left, y up), as platform::Screens gives them.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "CoreKit/selection/SelectionAction.h"
#include "CoreKit/selection/SelectionAppearance.h"
#include "PlatformKit/foundation/Geometry.h"
#include "SelectionKit/SelectedText.h"

namespace pellory::selection {

class SelectionPanel {
public:
    virtual ~SelectionPanel() = default;
    // False before the first show.
    virtual bool isVisible() const = 0;
    // The panel's frame in screen space; nothing before the first show.
    virtual std::optional<platform::Rect> frame() const = 0;
    // Hides the panel when it is shown; nothing otherwise.
    virtual void orderOut() = 0;
    // Whether the pointer is over the shown panel, where the panel can tell better than the
    // pointer's reading (on Wayland a program hears of the pointer only over its own windows);
    // nothing where the reading decides.
    virtual std::optional<bool> hasPointer() const { return std::nullopt; }
};

class SelectionBarPanel : public SelectionPanel {
public:
    using Perform = std::function<void(const SelectionAction&)>;
    // Shows or re-shows the bar above the selection (or above `fallback`, the pointer, when the
    // selection has no bounds). `actions` is never empty. A press calls `perform` with its button,
    // then hides the bar.
    virtual void show(std::vector<SelectionAction> actions, SelectionAppearance appearance, bool alreadyCopied,
                      const SelectedText& selection, platform::Point fallback, Perform perform) = 0;
};

// What the answer panel shows.
struct SelectionResultState {
    struct Working {
        std::string message;
        friend bool operator==(const Working&, const Working&) = default;
    };
    struct Answer {
        std::string text;
        friend bool operator==(const Answer&, const Answer&) = default;
    };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Working, Answer, Failed> value;
    friend bool operator==(const SelectionResultState&, const SelectionResultState&) = default;
};

class SelectionAnswerPanel : public SelectionPanel {
public:
    using Copy = std::function<void(const std::string&)>;
    // Shows the panel near `near` (the pointer), or replaces what it shows in place. The copy
    // button (answers only) calls `copy` with the answer.
    virtual void show(std::string title, SelectionResultState state, SelectionAppearance appearance,
                      platform::Point near, Copy copy) = 0;
    // Called on the main thread after the user closed the panel with its own close button.
    virtual void setOnClosed(std::function<void()> closed) { (void)closed; }
};

}  // namespace pellory::selection

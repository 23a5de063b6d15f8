#include "Pellory/selection/SelectionBarWindow.h"

#include <optional>

#include "Pellory/selection/FloatingPanel.h"
#include "Pellory/selection/SelectionBarView.h"
#include "Pellory/selection/SelectionPlacement.h"
#include "PlatformKit/screens/Screens.h"

namespace pellory::selection {

struct SelectionBarWindow::State {
    std::optional<FloatingPanel> panel;
    Perform onAction;
};

SelectionBarWindow::SelectionBarWindow() : state_(std::make_shared<State>()) {}

SelectionBarWindow::~SelectionBarWindow() = default;

bool SelectionBarWindow::isVisible() const { return state_->panel && state_->panel->isVisible(); }

std::optional<platform::Rect> SelectionBarWindow::frame() const {
    if (!state_->panel) return std::nullopt;
    return state_->panel->frame();
}

std::optional<bool> SelectionBarWindow::hasPointer() const {
    if (!isVisible()) return std::nullopt;
    return state_->panel->hasPointer();
}

void SelectionBarWindow::orderOut() {
    if (isVisible()) state_->panel->orderOut();
}

void SelectionBarWindow::show(std::vector<SelectionAction> actions, SelectionAppearance appearance, bool alreadyCopied,
                              const SelectedText& selection, platform::Point fallback, Perform perform) {
    State& state = *state_;
    state.onAction = std::move(perform);
    if (!state.panel) state.panel.emplace("selectionBar");
    // Held weakly: a press that outlives the window does nothing.
    auto press = [weak = std::weak_ptr(state_)](const SelectionAction& action) {
        auto state = weak.lock();
        if (!state) return;
        if (state->onAction) state->onAction(action);
        if (state->panel && state->panel->isVisible()) state->panel->orderOut();
    };
    state.panel->setContent(new SelectionBarView(std::move(actions), appearance, alreadyCopied, std::move(press)));
    const auto screens = platform::screens();
    state.panel->place(SelectionPlacement::barOrigin(selection.bounds, state.panel->size(), fallback,
                                                     screens->screens(), screens->mainScreen(), gap));
    state.panel->fadeIn(fadeInSeconds);
}

QWidget* SelectionBarWindow::windowForTesting() const { return state_->panel ? state_->panel->window() : nullptr; }

}  // namespace pellory::selection

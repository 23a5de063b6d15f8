#pragma once
// The selection bar's floating panel: made at the first show, then only re-filled and ordered in
// and out. Placed above the selection, or above the pointer when the selection has no bounds.
// Main thread only.
#include <memory>

#include "Pellory/selection/SelectionPanels.h"

class QWidget;

namespace pellory::selection {

class SelectionBarWindow final : public SelectionBarPanel {
public:
    static constexpr double gap = 8;
    static constexpr double fadeInSeconds = 0.09;

    SelectionBarWindow();
    ~SelectionBarWindow() override;

    bool isVisible() const override;
    std::optional<platform::Rect> frame() const override;
    std::optional<bool> hasPointer() const override;
    void orderOut() override;
    void show(std::vector<SelectionAction> actions, SelectionAppearance appearance, bool alreadyCopied,
              const SelectedText& selection, platform::Point fallback, Perform perform) override;

    // The panel's window; null before the first show.
    QWidget* windowForTesting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::selection

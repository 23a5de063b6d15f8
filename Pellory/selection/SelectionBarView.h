#pragma once
// The selection bar's row of buttons in the user's size and label style; the bar panel hosts it,
// and the Selection tab draws it as its live preview.
#include <QWidget>
#include <functional>
#include <vector>

#include "CoreKit/selection/SelectionAction.h"
#include "CoreKit/selection/SelectionAppearance.h"

namespace pellory::selection {

class SelectionBarView final : public QWidget {
public:
    using Perform = std::function<void(const SelectionAction&)>;
    // The default button (Copy) is drawn first, the others in the given order.
    SelectionBarView(std::vector<SelectionAction> actions, SelectionAppearance appearance, bool alreadyCopied,
                     Perform perform, QWidget* parent = nullptr);

    // The measures the row adds to those of SelectionBarSize, in points.
    static double rowPadding(SelectionBarSize size);
    static double highlightRadius(SelectionBarSize size);
    // Between a button's symbol and its title.
    static constexpr double iconTitleSpacing = 4;
    // The default button's highlight: the accent colour at this opacity.
    static constexpr double highlightOpacity = 0.18;

    // The buttons in the order drawn.
    const std::vector<SelectionAction>& ordered() const { return ordered_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<SelectionAction> actions_;
    SelectionAppearance appearance_;
    bool alreadyCopied_;
    Perform perform_;
    std::vector<SelectionAction> ordered_;
};

}  // namespace pellory::selection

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

private:
    std::vector<SelectionAction> actions_;
    SelectionAppearance appearance_;
    bool alreadyCopied_;
    Perform perform_;
};

}  // namespace pellory::selection

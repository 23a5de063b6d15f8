#include "Pellory/selection/SelectionBarView.h"

namespace pellory::selection {

SelectionBarView::SelectionBarView(std::vector<SelectionAction> actions, SelectionAppearance appearance,
                                   bool alreadyCopied, Perform perform, QWidget* parent)
    : QWidget(parent),
      actions_(std::move(actions)),
      appearance_(std::move(appearance)),
      alreadyCopied_(alreadyCopied),
      perform_(std::move(perform)) {}

}  // namespace pellory::selection

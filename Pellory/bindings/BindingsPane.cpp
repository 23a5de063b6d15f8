#include "Pellory/bindings/BindingsPane.h"

namespace pellory {

// Placeholder until the tab's lists are built.
BindingsPane::BindingsPane(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setObjectName("bindings-pane");
}

BindingsPane::~BindingsPane() = default;

}  // namespace pellory

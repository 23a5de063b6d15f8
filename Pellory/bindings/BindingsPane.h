#pragma once
// The settings window's Bindings tab: one list per input device of the bindings in the store,
// with selection, editing in a sheet, adding, deleting behind a confirmation with undo, and
// putting the examples back.
#include <QWidget>

#include "Pellory/app/ViewEnvironment.h"

namespace pellory {

class BindingsPane : public QWidget {
public:
    BindingsPane(const ViewEnvironment& environment, QWidget* parent = nullptr);
    ~BindingsPane() override;

private:
    ViewEnvironment environment_;
};

}  // namespace pellory

#pragma once
// The General tab: a segmented control over three categories (Appearance, Behaviour, System)
// and the chosen category's sections below it. The category is plain view state: a new pane
// starts at Appearance. The permission states are re-read when the pane is shown and when the
// category changes.
#include <QWidget>
#include <memory>

#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/settings/GeneralModel.h"
#include "Pellory/ui/style/PiecesByTurn.h"

class QAbstractButton;
class QButtonGroup;
class QScrollArea;

namespace pellory {

class GeneralPane : public QWidget {
public:
    GeneralPane(const ViewEnvironment& environment, QWidget* parent = nullptr);
    ~GeneralPane() override;

    GeneralCategory category() const { return category_; }
    // What choosing a segment does; choosing the shown category changes nothing.
    void setCategory(GeneralCategory category);
    // The chosen category's sections.
    QWidget* content() const { return content_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeContent(GeneralCategory category);
    void refreshPermissions();

    ViewEnvironment environment_;
    GeneralCategory category_ = GeneralCategory::appearance;
    QButtonGroup* segments_;
    QScrollArea* scroll_;
    QWidget* content_ = nullptr;
    // The shown category's sections after its first, one a turn.
    PiecesByTurn sections_;
};

}  // namespace pellory

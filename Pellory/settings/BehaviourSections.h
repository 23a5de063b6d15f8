#pragma once
// The General pane's behaviour category: confirmations and window snapping, with the snapper's
// failure shown under its switch.
#include <QWidget>
#include <memory>

#include "PlatformKit/dispatch/Signal.h"

class QCheckBox;
class QLabel;

namespace pellory {

class AppCoordinator;

class BehaviourSections : public QWidget {
public:
    BehaviourSections(std::shared_ptr<AppCoordinator> coordinator, QWidget* parent = nullptr);
    ~BehaviourSections() override;

private:
    void refresh();

    std::shared_ptr<AppCoordinator> coordinator_;
    QCheckBox* confirmations_;
    QLabel* confirmationsCaption_;
    QCheckBox* snapping_;
    QWidget* warning_;
    QLabel* warningText_;
    QLabel* note_;
    platform::ScopedConnection settingsConnection_;
    platform::ScopedConnection enginesConnection_;
    platform::ScopedConnection trayConnection_;
};

}  // namespace pellory

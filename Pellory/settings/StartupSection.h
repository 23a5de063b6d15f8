#pragma once
// The Startup section: the open-at-login switch, and what running from login costs and why the
// program stays resident. The detail follows the readout beside the tray icon.
#include <QWidget>
#include <memory>

#include "PlatformKit/dispatch/Signal.h"

class QLabel;

namespace pellory {

class AppCoordinator;
class AppSettings;

class StartupSection : public QWidget {
public:
    StartupSection(std::shared_ptr<AppCoordinator> coordinator, QWidget* parent = nullptr);
    ~StartupSection() override;

private:
    void refresh();

    std::shared_ptr<AppSettings> settings_;
    QLabel* summary_;
    QLabel* detail_;
    platform::ScopedConnection connection_;
};

}  // namespace pellory

#pragma once
// The Startup section: the open-at-login switch, and what running from login costs and why the
// program stays resident. The detail follows the readout beside the tray icon; the cost is this
// process's memory footprint, read once each time the section comes on screen.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"

class QLabel;

namespace pellory {

class AppCoordinator;
class AppSettings;

class StartupSection : public QWidget {
public:
    StartupSection(std::shared_ptr<AppCoordinator> coordinator, QWidget* parent = nullptr);
    ~StartupSection() override;

    // The first line: the generic sentence until the footprint is known.
    static std::string resourceSummary(std::optional<std::uint64_t> footprint);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    std::shared_ptr<AppCoordinator> coordinator_;
    std::shared_ptr<AppSettings> settings_;
    QLabel* summary_;
    QLabel* detail_;
    platform::ScopedConnection connection_;
    platform::Answers footprints_{"com.veskor.pellory.footprint"};
};

}  // namespace pellory

#pragma once
// One permission in a settings list: whether it is granted, what it is for, and a Grant button
// while it is not. Redraws whenever the monitor's states change. Main thread only.
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "CoreKit/system/PermissionsMonitor.h"

class QLabel;
class QPushButton;

namespace pellory {

struct PermissionRowState {
    std::string symbol;      // "checkmark.circle.fill" or "exclamationmark.circle.fill"
    bool isGranted = false;  // green when granted, orange otherwise
    std::string title;
    std::string explanation;
    bool showsGrant = false;
    // How to grant it by hand: what to change, shown while it is not granted.
    std::optional<std::string> help;
    friend bool operator==(const PermissionRowState&, const PermissionRowState&) = default;
};

PermissionRowState permissionRowState(Permission permission, PermissionState state,
                                      const std::optional<std::string>& help = std::nullopt,
                                      const platform::SessionKind& session = {});

// Asks for the permission (the system's own request where there is one), then shows where it is
// granted. False when the platform has no such place to show.
bool grantPermission(PermissionsMonitor& permissions, Permission permission);

class PermissionRow : public QWidget {
public:
    PermissionRow(std::shared_ptr<PermissionsMonitor> permissions, Permission permission, QWidget* parent = nullptr);
    ~PermissionRow() override;

    PermissionRowState state() const;
    // What the Grant button does.
    void grant();

private:
    void refresh();

    std::shared_ptr<PermissionsMonitor> permissions_;
    Permission permission_;
    std::optional<std::string> help_;
    QLabel* status_;
    QLabel* title_;
    QLabel* explanation_;
    QLabel* helpLabel_;
    QPushButton* grantButton_;
    platform::ScopedConnection connection_;
};

}  // namespace pellory

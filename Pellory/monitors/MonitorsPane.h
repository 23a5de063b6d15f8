#pragma once
// The Monitors tab: a segmented control over three groups and, below it, the chosen group's
// sections. While the tab is on screen it is one watcher of the system monitor; coming on screen
// it reads the list of local servers once. The group and the system-services switch are view
// state: a new pane starts on "System Monitor" with the system's services hidden. Main thread only.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MonitorKit/LocalServers.h"
#include "MonitorKit/MemoryHogs.h"
#include "MonitorKit/SystemMonitor.h"
#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/devtools/DevtoolsSections.h"
#include "Pellory/monitors/MonitorsModel.h"
#include "Pellory/ui/style/PiecesByTurn.h"

class QButtonGroup;
class QScrollArea;

namespace pellory {

class AppCoordinator;
class AppSettings;
class Toast;

// One reading of the memory section, taken off the main thread.
struct MemoryReading {
    std::optional<MemoryPressure> pressure;  // none where the kernel's figures cannot be read
    std::optional<SwapUsage> swap;
    std::vector<MemoryHog> hogs;
};

class MonitorsPane final : public QWidget {
public:
    struct Options {
        // Asks for the folder to serve; nothing when cancelled. Unset: a modal folder dialog.
        std::function<std::optional<std::string>(QWidget* parent)> chooseFolder;
        // Takes the memory section's reading; unset: the system's, at the system monitor's root.
        std::function<MemoryReading()> readMemory;
        // Seconds since 1970 for the servers' ages; unset: the wall clock.
        std::function<double()> now;
        // Where the developer tools' sections find the machine; unset: the live one, when there is a
        // toast for them to speak through.
        std::optional<DevtoolsContext> devtools;
    };

    MonitorsPane(const ViewEnvironment& environment, QWidget* parent = nullptr);
    MonitorsPane(const ViewEnvironment& environment, Options options, QWidget* parent = nullptr);
    ~MonitorsPane() override;

    MonitorGroup group() const { return group_; }
    void setGroup(MonitorGroup group);
    bool showsSystemServices() const { return showSystemServices_; }
    void setShowSystemServices(bool show);
    QWidget* form() const { return form_; }

    // The folder dialog of the serve-a-folder panel, modal, confirming with "Serve".
    static std::optional<std::string> runFolderDialog(QWidget* parent);

    // What the sections of the tab share.
    struct Context {
        std::shared_ptr<AppCoordinator> coordinator;
        std::shared_ptr<AppSettings> settings;
        Toast* toast = nullptr;
        Options options;
    };

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    QWidget* makeForm();

    Context context_;
    MonitorGroup group_ = MonitorGroup::system;
    bool showSystemServices_ = false;
    bool watching_ = false;
    QButtonGroup* segments_;
    QScrollArea* scroll_;
    QWidget* form_ = nullptr;
    // The shown group's sections after its first, one a turn.
    PiecesByTurn sections_;
};

// The sections the tab frames, each made afresh when its group is shown.
QWidget* makeUsageSection(const MonitorsPane::Context& context, std::string_view which, QWidget* parent);
QWidget* makeMemorySection(const MonitorsPane::Context& context, QWidget* parent);
QWidget* makeLocalServersSection(const MonitorsPane::Context& context, bool showSystemServices,
                                 std::function<void(bool)> setShowSystemServices, QWidget* parent);
QWidget* makeServeFolderPanel(const MonitorsPane::Context& context, QWidget* parent);

}  // namespace pellory

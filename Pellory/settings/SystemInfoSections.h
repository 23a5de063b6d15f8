#pragma once
// The tail of the General pane's system category: Diagnostics (the diagnose command to copy,
// the support folder), Activity Log (reveal, copy, clear, size), Updates and Build.
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace pellory {

class AppCoordinator;
class DiagnosticLog;
class UpdateController;

namespace SystemInfoTexts {
inline constexpr std::string_view leadIn = "Pellory can report exactly what it is and isn't allowed to do:";
inline constexpr std::string_view selectionProbeTooltip =
    "Reports what the frontmost app exposes about its selection — attribute names and lengths, never the text. "
    "Run it, then select something within five seconds. Read the result with --log.";
inline constexpr std::string_view fanProbeTooltip =
    "Reports the fans, the chip's sensors and the fan helper: whether it is installed and allowed, and whether it "
    "is this copy's. Changes nothing. Add a number of seconds (up to 60) to boost to Max for that long, then hand "
    "the fans back and check they went. Add \u201Crelease\u201D to hand back every fan that is in manual mode, "
    "including ones Pellory has no record of setting.";
inline constexpr std::string_view activityLogExplanation =
    "Pellory keeps a plain-text record of every multi-finger touch — how many fingers it saw, how far they "
    "travelled, which gesture it decided that was, and what it then did. It is the fastest way to explain a gesture "
    "that fired the wrong thing or did nothing at all. Keys you type are never recorded; only Pellory's own "
    "triggers and the keystrokes it sends.";
inline constexpr std::string_view packageManagerNote =
    "Updates come from the system's package manager: Check Now asks it for a newer pellory package, and installing "
    "one asks for an administrator's password. When it checks and downloads on its own is set in the system's "
    "software updates.";
}  // namespace SystemInfoTexts

// The diagnose command for the program at `executable`, quoted for a POSIX shell when needed.
std::string diagnoseCommand(const std::filesystem::path& executable);
// The running program's diagnose command.
std::string diagnoseCommand();
// The selection probe of the program at `executable` (five seconds to select), quoted the same way.
std::string selectionProbeCommand(const std::filesystem::path& executable);
std::string selectionProbeCommand();
// The fan probe of the program at `executable`, quoted the same way.
std::string fanProbeCommand(const std::filesystem::path& executable);
std::string fanProbeCommand();

// A byte count as file sizes are written: decimal units, "Zero KB" for nothing.
std::string byteCountText(std::uintmax_t bytes);
// How long ago, in the largest two units ("5 min, 3 sec", "2 hr, 10 min").
std::string relativeAge(platform::Duration elapsed);

struct UpdatesState {
    bool checkNowEnabled = false;
    std::optional<std::string> lastChecked;  // "Last checked … ago"
    std::string status;                      // the controller's sentence; empty before a check
    bool installShown = false;
    bool checksAutomatically = false;
    bool checksToggleEnabled = false;
    bool downloadsAutomatically = false;
    bool downloadsToggleEnabled = false;
    friend bool operator==(const UpdatesState&, const UpdatesState&) = default;
};
UpdatesState updatesState(const UpdateController& updates, platform::WallTime now);

struct BuildRow {
    std::string title;
    std::string value;
    friend bool operator==(const BuildRow&, const BuildRow&) = default;
};
std::vector<BuildRow> buildRows();

class SystemInfoSections : public QWidget {
public:
    // Shows, copies and clears `log`, which outlives the sections.
    SystemInfoSections(std::shared_ptr<AppCoordinator> coordinator, DiagnosticLog& log, QWidget* parent = nullptr);
    ~SystemInfoSections() override;

    std::optional<std::uintmax_t> logSize() const { return logSize_; }

    // The buttons' actions.
    void copyCommand();
    void copySelectionProbe();
    void copyFanProbe();
    void revealSettingsFile();
    void revealLog();
    void copyLog();
    void clearLog();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildDiagnostics();
    void buildActivityLog();
    void buildUpdates();
    void buildBuild();
    void refreshLogSize();
    void refreshUpdates();

    std::shared_ptr<UpdateController> updates_;
    DiagnosticLog& log_;
    std::optional<std::uintmax_t> logSize_;
    QLabel* logSizeLabel_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QLabel* lastChecked_ = nullptr;
    // The log's size and text are read on its queue, which may be syncing: never on the main thread.
    platform::Answers logReads_{"com.veskor.pellory.settings.log", platform::Qos::userInitiated};
    QCheckBox* checksAutomatically_ = nullptr;
    QCheckBox* downloadsAutomatically_ = nullptr;
    QLabel* updateStatus_ = nullptr;
    QPushButton* installUpdate_ = nullptr;
    platform::ScopedConnection connection_;
};

}  // namespace pellory

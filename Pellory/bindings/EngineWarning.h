#pragma once
// The banner over the Keyboard list while the shortcut engine is not running: why, the
// permission that blocks it, and buttons to grant that permission or retry. While the engine runs
// but other programs hold some of its combinations, it names them, with a button to try again. Linux grants the
// access to the account, so where the program lies does not matter to it.
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/HotkeySpec.h"
#include "CoreKit/system/PermissionsMonitor.h"
#include "Pellory/app/ViewEnvironment.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/permissions/SessionTexts.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace pellory {

namespace EngineWarningText {
inline constexpr const char* title = "Shortcuts are not active";
inline constexpr const char* heldElsewhereTitle = "Some shortcuts do not act";
inline constexpr const char* grant = "Grant Access\u2026";
inline constexpr const char* howToAllow = "How to Allow It";
inline constexpr const char* retry = "Retry";
inline constexpr const char* tryAgain = "Try again";
}  // namespace EngineWarningText

// What the banner shows, decided without a window.
struct EngineWarningContent {
    std::string explanation;
    // Set when a grant would mend it: the grant note and the grant buttons.
    std::optional<Permission> blocking;
    std::string title = EngineWarningText::title;
    // Other programs hold shortcuts: asking for them again may mend it, restarting the engine not.
    bool heldElsewhere = false;
    // What mends the blocking permission, shown under the explanation; the input devices' own while
    // none blocks.
    std::string grantNote{platform::sessionText(platform::SessionText::accessibilityGrantNote, {}).value_or("")};
    friend bool operator==(const EngineWarningContent&, const EngineWarningContent&) = default;
};

// In the words of the session: only the input devices are granted to the account.
EngineWarningContent engineWarningContent(const std::string& message, std::optional<Permission> blocking,
                                          const std::string& appName, const platform::SessionKind& session = {});
// While the engine runs but other programs hold some of its combinations: one sentence for each.
EngineWarningContent heldElsewhereContent(const std::vector<HotkeySpec>& held);

class EngineWarning : public QWidget {
public:
    EngineWarning(const std::string& message, const ViewEnvironment& environment, QWidget* parent = nullptr);
    ~EngineWarning() override;

    void setMessage(const std::string& message);
    EngineWarningContent content() const;

    // The buttons, as the user presses them.
    void grant();
    void openSettings();
    void retry();
    void tryAgain();

private:
    void refresh();
    void showHelp(Permission permission);

    ViewEnvironment environment_;
    std::string message_;
    // The blocking permission read at the last redraw: what the buttons act on.
    std::optional<Permission> shownPermission_;
    // Where the platform had no place to grant the permission, what the user changes by hand.
    std::optional<Permission> helpFor_;
    QLabel* title_;
    QLabel* explanation_;
    QWidget* permissionLines_;
    QLabel* grantNote_;
    QLabel* help_;
    QPushButton* grant_;
    QToolButton* settings_;
    QPushButton* retry_;
    QPushButton* tryAgain_;
    platform::ScopedConnection permissionsChanged_;
    platform::ScopedConnection enginesChanged_;
};

}  // namespace pellory

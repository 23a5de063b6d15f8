#pragma once
// The Help tab: who the program is, how to start, what to do when something does not work,
// and the limits that follow from how it reads the system. All texts are fixed here.
#include <QWidget>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/ui/style/PiecesByTurn.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/permissions/SessionTexts.h"

class QGroupBox;
class QLabel;

namespace pellory {

class AppCoordinator;
class AppIconView;

// One topic: a symbol, a title and an explanation with inline emphasis (**bold**, *italic*,
// `code`).
struct HelpTopic {
    std::string_view icon;
    std::string_view title;
    std::string_view detail;
    friend bool operator==(const HelpTopic&, const HelpTopic&) = default;
};

namespace HelpTexts {
inline constexpr std::string_view tagline = "Global shortcuts, trackpad gestures and a keep-awake service for Linux.";
inline constexpr std::string_view welcomeButton = "Show the Welcome Screen Again";
const std::vector<HelpTopic>& gettingStarted();
// Shortcuts' topics in the words of the session.
const std::vector<HelpTopic>& troubleshooting(const platform::SessionKind& session = {});
const std::vector<std::string_view>& notes();
// "Version 1.2 (34)", from the bundle at each call.
std::string versionLine();
}  // namespace HelpTexts

// The explanation as rich text: markers become emphasis, other text is escaped, and every line
// break is kept.
std::string helpDetailHtml(std::string_view detail);

class HelpTopicRow : public QWidget {
public:
    HelpTopicRow(const HelpTopic& topic, QWidget* parent = nullptr);
};

// Shows who the program is at once, and its topics and notes over the following turns of the
// main queue, one on each.
class HelpPane : public QWidget {
public:
    HelpPane(const ViewEnvironment& environment, QWidget* parent = nullptr);
    ~HelpPane() override;

protected:
    // The version line is read from the bundle whenever the pane is drawn.
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void place(QGroupBox* section, QWidget* piece);

    std::shared_ptr<AppCoordinator> coordinator_;
    AppIconView* icon_;
    QLabel* version_;
    platform::ScopedConnection connection_;
    std::map<QGroupBox*, int> placedIn_;  // how many pieces each section holds
    PiecesByTurn pieces_;                 // the topics and notes, in the order they are shown
};

}  // namespace pellory

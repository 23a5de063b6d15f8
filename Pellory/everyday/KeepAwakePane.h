#pragma once
// The Keep Awake tab: what keep awake blocks, why it cannot keep a closed lid awake, what this
// computer did or will do with the lid shut, what clamshell mode needs, and keep awake's state.
// Main thread only.
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "AwakeKit/AwakeController.h"
#include "AwakeKit/LidConditions.h"
#include "AwakeKit/LidJournal.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"

class QFormLayout;
class QLabel;

namespace pellory {

QWidget* makeKeepAwakePane(std::shared_ptr<AwakeController> awake, std::shared_ptr<platform::Defaults> defaults,
                           QWidget* parent);

namespace Form {
class RadioPicker;
}

class KeepAwakePane : public QWidget {
public:
    // `journal` reads the store the lid watcher writes.
    KeepAwakePane(std::shared_ptr<AwakeController> awake, LidJournal journal, QWidget* parent = nullptr);

    // Rebuilds every text from keep awake, the journal and the conditions last read.
    void refresh();
    // A new mode restarts a running session with it; while off, a momentary hold records it.
    void chooseMode(AwakeMode mode);

    // None until the first reading answers.
    const std::optional<LidConditions>& conditions() const { return conditions_; }

protected:
    // The present conditions are read each time the tab comes on screen, away from the main
    // thread (logind may be slow); the tab shows what it last knew until they come.
    void showEvent(QShowEvent* event) override;
    // Coming back to the window reads the journal afresh: the lid watcher may have written it.
    bool event(QEvent* event) override;

private:
    struct SourceRow {
        QLabel* seal;
        QLabel* summary;
        QLabel* detail;
    };
    struct Requirement {
        QLabel* status;
        QLabel* detail;
    };

    std::shared_ptr<AwakeController> awake_;
    LidJournal journal_;
    void readConditions();

    std::optional<LidConditions> conditions_;
    // The newest reading shows: one asked before a newer one never replaces it.
    platform::Answers readings_{LidConditions::queue(), platform::Answers::Policy::latestWins};
    Form::RadioPicker* picker_;
    QLabel* explanation_;
    SourceRow sources_[2];
    Requirement requirements_[5];            // as many as clamshellRequirements() gives
    std::array<QWidget*, 3> lidSections_{};  // closing the lid, on this computer, what it needs
    QFormLayout* status_;
    QLabel* state_;
    QLabel* session_;
    QLabel* remaining_;
    QWidget* failure_;
    QLabel* failureLine_;
    platform::ScopedConnection connection_;
};
}  // namespace pellory

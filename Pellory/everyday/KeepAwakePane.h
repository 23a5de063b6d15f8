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
#include "Pellory/ui/style/PiecesByTurn.h"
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
    QWidget* makeModeSection(QWidget* form);
    QWidget* makeLidSection(QWidget* form);
    QWidget* makeThisComputerSection(QWidget* form);
    QWidget* makeNeedsSection(QWidget* form);
    QWidget* makeStatusSection(QWidget* form);
    QWidget* made(QWidget* section);

    std::optional<LidConditions> conditions_;
    // The newest reading shows: one asked before a newer one never replaces it.
    platform::Answers readings_{LidConditions::queue(), platform::Answers::Policy::latestWins};
    // The sections after the first are null until their turn.
    Form::RadioPicker* picker_ = nullptr;
    QLabel* explanation_ = nullptr;
    SourceRow sources_[2]{};
    Requirement requirements_[5]{};          // as many as clamshellRequirements() gives
    std::array<QWidget*, 3> lidSections_{};  // closing the lid, on this computer, what it needs
    QFormLayout* status_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* session_ = nullptr;
    QLabel* remaining_ = nullptr;
    QWidget* failure_ = nullptr;
    QLabel* failureLine_ = nullptr;
    platform::ScopedConnection connection_;
    // Last: waiting sections never run once the rest is gone.
    PiecesByTurn sections_;
};
}  // namespace pellory

#include "Pellory/everyday/KeepAwakePane.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <array>
#include <string>

#include "AwakeKit/LidVerdict.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/dispatch/Clock.h"

namespace pellory {

namespace {

constexpr std::array<PowerSource, 2> sourcesInOrder{PowerSource::powerAdapter, PowerSource::battery};

// The idle lock logind gives keep awake does not reach the lid switch; logind's own settings do.
constexpr const char* lidExplanationHtml =
    "Keep Awake blocks the <i>idle</i> sleep that follows you not touching the computer. Closing the lid is a "
    "separate signal that an idle lock cannot suppress — <code>systemd-inhibit --what=idle</code> cannot either, "
    "and logind acts on it by its <code>HandleLidSwitch</code> settings. What runs with the lid shut is "
    "<b>clamshell mode</b>, and it needs nothing from this app.";

QString text(const std::string& value) { return QString::fromStdString(value); }

QFormLayout* labelledRows() {
    auto* rows = new QFormLayout();
    // A label and its value must not read as one phrase.
    rows->setHorizontalSpacing(12);
    return rows;
}

QWidget* row(QWidget* parent, QHBoxLayout*& layout) {
    auto* box = new QWidget(parent);
    layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->setAlignment(Qt::AlignVCenter);
    return box;
}

// A status symbol in the secondary colour, following a change of appearance.
void setSecondarySymbol(QLabel* label, std::string_view symbol) {
    label->setProperty("symbol", TextStyle::text(symbol));
    TextStyle::showSymbol(label, symbol, 14, QPalette::PlaceholderText);
}

}  // namespace

QWidget* makeKeepAwakePane(std::shared_ptr<AwakeController> awake, std::shared_ptr<platform::Defaults> defaults,
                           QWidget* parent) {
    return new KeepAwakePane(std::move(awake), LidJournal(std::move(defaults)), parent);
}

// The mode comes with the tab, the lid's sections and the status one a turn after, each shown
// as it comes, so no turn of the main loop lays out the whole tab.
KeepAwakePane::KeepAwakePane(std::shared_ptr<AwakeController> awake, LidJournal journal, QWidget* parent)
    : QWidget(parent), awake_(std::move(awake)), journal_(std::move(journal)) {
    setObjectName("keep-awake-pane");
    QVBoxLayout* column = Form::scrollingColumn(this);
    QWidget* form = column->parentWidget();
    column->addStretch(1);
    sections_.addSections(
        form, column,
        {[this](QWidget* f) { return makeModeSection(f); }, [this](QWidget* f) { return made(makeLidSection(f)); },
         [this](QWidget* f) { return made(makeThisComputerSection(f)); },
         [this](QWidget* f) { return made(makeNeedsSection(f)); },
         [this](QWidget* f) { return made(makeStatusSection(f)); }});

    connection_ = awake_->changed.connect([this] { refresh(); });
    refresh();
    readConditions();
}

// A section that comes on a later turn shows what is known by then.
QWidget* KeepAwakePane::made(QWidget* section) {
    refresh();
    return section;
}

QWidget* KeepAwakePane::makeModeSection(QWidget* form) {
    auto* modes = Form::section({}, form);
    modes->setObjectName("keep-awake-mode");
    picker_ = new Form::RadioPicker("When active", modes);
    for (std::size_t index = 0; index < allAwakeModes.size(); ++index)
        picker_->addOption(int(index), text(displayName(allAwakeModes[index])),
                           text("mode-" + rawValue(allAwakeModes[index])));
    picker_->chosen = [this](int id) { chooseMode(allAwakeModes[std::size_t(id)]); };
    Form::sectionLayout(modes)->addWidget(picker_);
    explanation_ = Form::caption({}, modes);
    explanation_->setObjectName("keep-awake-explanation");
    Form::sectionLayout(modes)->addWidget(explanation_);
    return modes;
}

QWidget* KeepAwakePane::makeLidSection(QWidget* form) {
    auto* lid = Form::section("Closing the Lid", form);
    lid->setObjectName("keep-awake-lid");
    auto* lidText = Form::caption({}, lid);
    lidText->setObjectName("keep-awake-lid-text");
    lidText->setTextFormat(Qt::RichText);
    lidText->setText(lidExplanationHtml);
    Form::sectionLayout(lid)->addWidget(lidText);
    lidSections_[0] = lid;
    return lid;
}

QWidget* KeepAwakePane::makeThisComputerSection(QWidget* form) {
    auto* here = Form::section("On This Computer", form);
    here->setObjectName("keep-awake-this-computer");
    auto* hereRows = labelledRows();
    hereRows->setRowWrapPolicy(QFormLayout::DontWrapRows);
    Form::sectionLayout(here)->addLayout(hereRows);
    for (std::size_t index = 0; index < sourcesInOrder.size(); ++index) {
        const std::string name = rawValue(sourcesInOrder[index]);
        QHBoxLayout* line = nullptr;
        QWidget* content = row(here, line);
        auto& source = sources_[index];
        source.seal = Form::symbolLabel("checkmark.seal.fill", 14, content);
        setSecondarySymbol(source.seal, "checkmark.seal.fill");
        source.seal->setToolTip("Seen on this computer, not predicted");
        source.seal->setObjectName(text(name + "-seal"));
        source.summary = Form::label({}, TextStyle::Style::body, false, content);
        source.summary->setWordWrap(false);
        source.summary->setObjectName(text(name + "-summary"));
        line->addWidget(source.seal);
        line->addWidget(source.summary, 1);
        hereRows->addRow(text(displayName(sourcesInOrder[index])), content);
        source.detail = Form::caption({}, here);
        source.detail->setObjectName(text(name + "-detail"));
        hereRows->addRow(source.detail);
    }
    lidSections_[1] = here;
    return here;
}

QWidget* KeepAwakePane::makeNeedsSection(QWidget* form) {
    auto* needs = Form::section("What Clamshell Mode Needs", form);
    needs->setObjectName("keep-awake-needs");
    auto* needRows = labelledRows();
    Form::sectionLayout(needs)->addLayout(needRows);
    const auto rows = clamshellRequirements(LidConditions{});
    for (std::size_t index = 0; index < rows.size() && index < std::size(requirements_); ++index) {
        QHBoxLayout* line = nullptr;
        QWidget* content = row(needs, line);
        auto& requirement = requirements_[index];
        requirement.status = Form::symbolLabel("circle", 14, content);
        requirement.status->setObjectName(text(rows[index].name + "-status"));
        requirement.detail = Form::label({}, TextStyle::Style::body, false, content);
        requirement.detail->setObjectName(text(rows[index].name + "-detail"));
        line->addWidget(requirement.status);
        line->addWidget(requirement.detail, 1);
        needRows->addRow(text(rows[index].title), content);
    }
    lidSections_[2] = needs;
    return needs;
}

QWidget* KeepAwakePane::makeStatusSection(QWidget* form) {
    auto* status = Form::section("Status", form);
    status->setObjectName("keep-awake-status");
    status_ = labelledRows();
    Form::sectionLayout(status)->addLayout(status_);
    state_ = Form::label({}, TextStyle::Style::body, false, status);
    state_->setObjectName("keep-awake-state");
    session_ = Form::label({}, TextStyle::Style::body, false, status);
    session_->setObjectName("keep-awake-session");
    remaining_ = Form::label({}, TextStyle::Style::body, false, status);
    remaining_->setObjectName("keep-awake-remaining");
    status_->addRow("State", state_);
    status_->addRow("Session", session_);
    status_->addRow("Remaining", remaining_);
    // Why the last start took no hold, in the system's words.
    const auto warning = Form::warning({}, TextStyle::Style::callout, status);
    failure_ = warning.box;
    failure_->setObjectName("keep-awake-failure");
    failureLine_ = warning.line;
    status_->addRow(failure_);
    return status;
}

void KeepAwakePane::readConditions() {
    readings_.ask(LidConditions::reader(), [this](LidConditions conditions) {
        conditions_ = std::move(conditions);
        refresh();
    });
}

void KeepAwakePane::showEvent(QShowEvent* event) {
    readConditions();
    refresh();
    QWidget::showEvent(event);
}

bool KeepAwakePane::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) refresh();
    return QWidget::event(event);
}

void KeepAwakePane::chooseMode(AwakeMode mode) {
    if (mode != awake_->pendingMode().value_or(awake_->mode())) awake_->chooseMode(mode);
    // A failed start keeps the old mode: the picker shows it again once the system answered.
    refresh();
}

void KeepAwakePane::refresh() {
    // The mode asked for stays picked while the system answers.
    const AwakeMode mode = awake_->pendingMode().value_or(awake_->mode());
    for (std::size_t index = 0; index < allAwakeModes.size(); ++index)
        if (allAwakeModes[index] == mode) picker_->setChecked(int(index));
    explanation_->setText(text(explanation(mode)));

    // A machine that shows no lid switch has no lid to close: none of its sections apply. A
    // section is shown or hidden only when that changes: shown on its own, a section not laid out
    // yet would be laid out now, and again with the tab.
    const bool lidless = conditions_ && !conditions_->hasLidSwitch;
    for (QWidget* section : lidSections_) {
        const bool hidden = section && section->isHidden() && section->testAttribute(Qt::WA_WState_ExplicitShowHide);
        if (section && hidden != lidless) section->setVisible(!lidless);
    }

    const auto now = platform::clock()->now();
    for (std::size_t index = 0; index < sourcesInOrder.size() && sources_[index].seal; ++index) {
        if (!conditions_) {
            sources_[index].seal->setVisible(false);
            sources_[index].summary->setText(QStringLiteral("Checking…"));
            sources_[index].detail->setText({});
            continue;
        }
        const PowerSource source = sourcesInOrder[index];
        const LidVerdict verdict(source, journal_.observation(source), *conditions_, now);
        sources_[index].seal->setVisible(verdict.isObserved);
        sources_[index].summary->setText(text(verdict.summary));
        sources_[index].detail->setText(text(verdict.detail));
    }

    const auto rows = clamshellRequirements(conditions_.value_or(LidConditions{}));
    for (std::size_t index = 0; index < rows.size() && index < std::size(requirements_) && requirements_[index].status;
         ++index) {
        auto& requirement = requirements_[index];
        if (conditions_ && rows[index].met)
            Form::setSymbol(requirement.status, "checkmark.circle.fill", 14, TextStyle::green());
        else
            setSecondarySymbol(requirement.status, "circle");
        requirement.detail->setText(conditions_ ? text(rows[index].detail) : QStringLiteral("Checking…"));
    }

    if (!status_) return;
    state_->setText(awake_->isActive() ? "Active" : "Off");
    const auto& session = awake_->session();
    session_->setText(session ? text(session->description()) : QString());
    status_->setRowVisible(session_, awake_->isActive() && session.has_value());
    const auto remaining = awake_->remainingDisplayString();
    remaining_->setText(remaining ? text(*remaining) : QString());
    status_->setRowVisible(remaining_, remaining.has_value());
    const auto& failure = awake_->lastFailure();
    failureLine_->setText(failure && !awake_->isActive() ? text(*failure) : QString());
    status_->setRowVisible(failure_, failure.has_value() && !awake_->isActive());
}

}  // namespace pellory

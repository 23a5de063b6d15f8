#include "Pellory/settings/SystemInfoSections.h"

#include <fmt/format.h>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/system/AppInfo.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/UpdateController.h"
#include "Pellory/settings/SettingsWindow.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace {

bool isShellSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '%';
}

std::string shellQuoted(const std::string& text) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), isShellSafe)) return text;
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Decimal places as the file count style shows them: none for KB, one for MB, two beyond.
std::string scaled(double value, int places, std::string_view unit) {
    std::string number = fmt::format("{:.{}f}", value, places);
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + std::string(unit);
}

void copyToPasteboard(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

}  // namespace

std::string diagnoseCommand(const std::filesystem::path& executable) {
    return shellQuoted(executable.string()) + " --diagnose";
}

std::string diagnoseCommand() { return diagnoseCommand(platform::executableFolder() / "Pellory"); }

std::string selectionProbeCommand(const std::filesystem::path& executable) {
    return shellQuoted(executable.string()) + " --probe-selection 5";
}

std::string selectionProbeCommand() { return selectionProbeCommand(platform::executableFolder() / "Pellory"); }

std::string fanProbeCommand(const std::filesystem::path& executable) {
    return shellQuoted(executable.string()) + " --fan-probe";
}

std::string fanProbeCommand() { return fanProbeCommand(platform::executableFolder() / "Pellory"); }

std::string byteCountText(std::uintmax_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return fmt::format("{} bytes", bytes);
    static constexpr std::string_view units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    for (;;) {
        const int places = unit == 0 ? 0 : unit == 1 ? 1 : 2;
        const double factor = std::pow(10.0, places);
        // A value that rounds up to 1000 is written in the next unit.
        if (std::round(value * factor) / factor < 1000.0 || unit + 1 == std::size(units))
            return scaled(value, places, units[unit]);
        value /= 1000.0;
        ++unit;
    }
}

std::string relativeAge(platform::Duration elapsed) {
    using namespace std::chrono;
    const long long total = std::max<long long>(0, duration_cast<seconds>(elapsed).count());
    struct Unit {
        long long seconds;
        const char* one;
        const char* many;
    };
    static constexpr Unit units[] = {{86400, "day", "days"}, {3600, "hr", "hr"}, {60, "min", "min"}, {1, "sec", "sec"}};
    auto part = [](long long count, const Unit& unit) {
        return fmt::format("{} {}", count, count == 1 ? unit.one : unit.many);
    };
    for (std::size_t i = 0; i < std::size(units); ++i) {
        const long long count = total / units[i].seconds;
        if (count == 0 && i + 1 < std::size(units)) continue;
        std::string text = part(count, units[i]);
        if (i + 1 < std::size(units)) {
            const long long rest = (total % units[i].seconds) / units[i + 1].seconds;
            if (rest > 0) text += ", " + part(rest, units[i + 1]);
        }
        return text;
    }
    return "0 sec";
}

UpdatesState updatesState(const UpdateController& updates, platform::WallTime now) {
    UpdatesState state;
    state.checkNowEnabled = updates.canCheckForUpdates();
    if (const auto& date = updates.lastCheckDate())
        state.lastChecked = "Last checked " + relativeAge(now - *date) + " ago";
    state.status = UpdateController::statusText(updates.state());
    state.installShown = updates.canInstallUpdate();
    // The system's software updates own automatic checks and downloads; the choices stay stored.
    state.checksAutomatically = updates.automaticallyChecksForUpdates();
    state.downloadsAutomatically = updates.automaticallyDownloadsUpdates();
    return state;
}

std::vector<BuildRow> buildRows() { return {{"Identifier", AppInfo::bundleIdentifier()}}; }

SystemInfoSections::SystemInfoSections(std::shared_ptr<AppCoordinator> coordinator, DiagnosticLog& log, QWidget* parent)
    : QWidget(parent), updates_(coordinator->updates()), log_(log) {
    setObjectName("system-info");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    buildDiagnostics();
    buildActivityLog();
    if (updates_) buildUpdates();
    buildBuild();
    if (updates_) {
        connection_ = updates_->changed.connect([this] { refreshUpdates(); });
        refreshUpdates();
    }
}

SystemInfoSections::~SystemInfoSections() = default;

void SystemInfoSections::buildDiagnostics() {
    auto* box = Form::section("Diagnostics", this);
    box->setObjectName("section-diagnostics");
    auto* layout = Form::sectionLayout(box);
    layout->addWidget(Form::caption(TextStyle::text(SystemInfoTexts::leadIn), box));

    auto* command = new QLabel(QString::fromStdString(diagnoseCommand()), box);
    command->setObjectName("diagnose-command");
    command->setTextFormat(Qt::PlainText);
    command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    TextStyle::apply(command, TextStyle::Style::callout);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    command->setStyleSheet("QLabel { background: palette(alternate-base); border-radius: 5px; padding: 6px; }");
    layout->addWidget(command);

    auto* buttons = new QHBoxLayout();
    auto* copy = new QPushButton("Copy Command", box);
    copy->setObjectName("copy-command");
    auto* probe = new QPushButton("Copy Selection Probe", box);
    probe->setObjectName("copy-selection-probe");
    probe->setToolTip(QString::fromUtf8(SystemInfoTexts::selectionProbeTooltip.data(),
                                        static_cast<qsizetype>(SystemInfoTexts::selectionProbeTooltip.size())));
    auto* fanProbe = new QPushButton("Copy Fan Probe", box);
    fanProbe->setObjectName("copy-fan-probe");
    fanProbe->setToolTip(QString::fromUtf8(SystemInfoTexts::fanProbeTooltip.data(),
                                           static_cast<qsizetype>(SystemInfoTexts::fanProbeTooltip.size())));
    auto* reveal = new QPushButton("Reveal Settings File", box);
    reveal->setObjectName("reveal-settings-file");
    buttons->addWidget(copy);
    buttons->addWidget(probe);
    buttons->addWidget(fanProbe);
    buttons->addWidget(reveal);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(copy, &QPushButton::clicked, this, [this] { copyCommand(); });
    connect(probe, &QPushButton::clicked, this, [this] { copySelectionProbe(); });
    connect(fanProbe, &QPushButton::clicked, this, [this] { copyFanProbe(); });
    connect(reveal, &QPushButton::clicked, this, [this] { revealSettingsFile(); });
    static_cast<QVBoxLayout*>(this->layout())->addWidget(box);
}

void SystemInfoSections::buildActivityLog() {
    auto* box = Form::section("Activity Log", this);
    box->setObjectName("section-activity-log");
    auto* layout = Form::sectionLayout(box);
    layout->addWidget(Form::caption(TextStyle::text(SystemInfoTexts::activityLogExplanation), box));
    auto* row = new QHBoxLayout();
    auto* reveal = new QPushButton("Reveal Log in File Manager", box);
    reveal->setObjectName("reveal-log");
    auto* copy = new QPushButton("Copy Log", box);
    copy->setObjectName("copy-log");
    auto* clear = new QPushButton("Clear", box);
    clear->setObjectName("clear-log");
    row->addWidget(reveal);
    row->addWidget(copy);
    row->addWidget(clear);
    row->addStretch(1);
    logSizeLabel_ = Form::label({}, TextStyle::Style::caption, true, box);
    logSizeLabel_->setObjectName("log-size");
    logSizeLabel_->setWordWrap(false);
    row->addWidget(logSizeLabel_);
    layout->addLayout(row);
    connect(reveal, &QPushButton::clicked, this, [this] { revealLog(); });
    connect(copy, &QPushButton::clicked, this, [this] { copyLog(); });
    connect(clear, &QPushButton::clicked, this, [this] { clearLog(); });
    static_cast<QVBoxLayout*>(this->layout())->addWidget(box);
}

void SystemInfoSections::buildUpdates() {
    auto* box = Form::section("Updates", this);
    box->setObjectName("section-updates");
    auto* layout = Form::sectionLayout(box);
    auto* row = new QHBoxLayout();
    checkNow_ = new QPushButton("Check Now", box);
    checkNow_->setObjectName("check-now");
    lastChecked_ = Form::label({}, TextStyle::Style::callout, true, box);
    lastChecked_->setWordWrap(false);
    lastChecked_->setObjectName("last-checked");
    row->addWidget(checkNow_);
    row->addWidget(lastChecked_);
    row->addStretch(1);
    layout->addLayout(row);
    checksAutomatically_ = new QCheckBox("Check for updates automatically", box);
    checksAutomatically_->setObjectName("checks-automatically");
    downloadsAutomatically_ = new QCheckBox("Download updates in the background", box);
    downloadsAutomatically_->setObjectName("downloads-automatically");
    layout->addWidget(checksAutomatically_);
    layout->addWidget(downloadsAutomatically_);

    auto* statusRow = new QHBoxLayout();
    updateStatus_ = Form::caption({}, box);
    updateStatus_->setObjectName("update-status");
    installUpdate_ = new QPushButton("Install Update", box);
    installUpdate_->setObjectName("install-update");
    statusRow->addWidget(updateStatus_, 1);
    statusRow->addWidget(installUpdate_, 0, Qt::AlignTop);
    layout->addLayout(statusRow);
    layout->addWidget(Form::caption(TextStyle::text(SystemInfoTexts::packageManagerNote), box));

    connect(checkNow_, &QPushButton::clicked, this, [this] { updates_->checkForUpdates(); });
    connect(installUpdate_, &QPushButton::clicked, this, [this] { updates_->installUpdate(); });
    connect(checksAutomatically_, &QCheckBox::toggled, this,
            [this](bool on) { updates_->setAutomaticallyChecksForUpdates(on); });
    connect(downloadsAutomatically_, &QCheckBox::toggled, this,
            [this](bool on) { updates_->setAutomaticallyDownloadsUpdates(on); });
    static_cast<QVBoxLayout*>(this->layout())->addWidget(box);
}

void SystemInfoSections::buildBuild() {
    auto* box = Form::section("Build", this);
    box->setObjectName("section-build");
    auto* grid = new QGridLayout();
    int line = 0;
    for (const auto& row : buildRows()) {
        grid->addWidget(new QLabel(QString::fromStdString(row.title), box), line, 0);
        auto* value = new QLabel(QString::fromStdString(row.value), box);
        value->setObjectName(QString::fromStdString("build-" + row.title));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(value, line, 1, Qt::AlignRight);
        ++line;
    }
    Form::sectionLayout(box)->addLayout(grid);
    static_cast<QVBoxLayout*>(this->layout())->addWidget(box);
}

void SystemInfoSections::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Measured once each time the rows come on screen, off the main thread.
    logReads_.ask([&log = log_] { return log.sizeInBytes(); },
                  [this](std::uintmax_t size) {
                      logSize_ = size;
                      refreshLogSize();
                  });
    refreshUpdates();
}

void SystemInfoSections::copyCommand() { copyToPasteboard(diagnoseCommand()); }

void SystemInfoSections::copySelectionProbe() { copyToPasteboard(selectionProbeCommand()); }

void SystemInfoSections::copyFanProbe() { copyToPasteboard(fanProbeCommand()); }

void SystemInfoSections::revealSettingsFile() {
    platform::workspace()->activateFileViewerSelecting({MappingStore::supportDirectory()});
}

void SystemInfoSections::revealLog() { platform::workspace()->activateFileViewerSelecting({log_.fileURL()}); }

void SystemInfoSections::copyLog() {
    logReads_.ask([&log = log_] { return std::pair(log.contents(), log.sizeInBytes()); },
                  [this](std::pair<std::string, std::uintmax_t> read) {
                      copyToPasteboard(read.first);
                      logSize_ = read.second;
                      refreshLogSize();
                  });
}

void SystemInfoSections::clearLog() {
    logReads_.write([&log = log_] { log.clear(); },
                    [this] {
                        logSize_ = 0;
                        refreshLogSize();
                    });
}

void SystemInfoSections::refreshLogSize() {
    logSizeLabel_->setText(logSize_ ? QString::fromStdString(byteCountText(*logSize_)) : QString());
}

void SystemInfoSections::refreshUpdates() {
    if (!updates_) return;
    const auto state = updatesState(*updates_, platform::clock()->now());
    checkNow_->setEnabled(state.checkNowEnabled);
    lastChecked_->setText(QString::fromStdString(state.lastChecked.value_or("")));
    lastChecked_->setVisible(state.lastChecked.has_value());
    for (auto [box, value, enabled] :
         {std::tuple{checksAutomatically_, state.checksAutomatically, state.checksToggleEnabled},
          std::tuple{downloadsAutomatically_, state.downloadsAutomatically, state.downloadsToggleEnabled}}) {
        const QSignalBlocker blocker(box);
        box->setChecked(value);
        box->setEnabled(enabled);
    }
    updateStatus_->setText(QString::fromStdString(state.status));
    updateStatus_->setVisible(!state.status.empty());
    installUpdate_->setVisible(state.installShown);
}

}  // namespace pellory

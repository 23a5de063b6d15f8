#include "Pellory/program/StallWalk.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "Pellory/backup/BackupExportSheet.h"
#include "Pellory/backup/BackupImportSheet.h"
#include "Pellory/backup/BackupSection.h"
#include "Pellory/menu/StatusItem.h"
#include "Pellory/program/PelloryApp.h"
#include "Pellory/program/Scenes.h"
#include "Pellory/settings/SettingsView.h"
#include "Pellory/settings/SettingsWindow.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/process/ThreadSchedule.h"

namespace pellory {

namespace {

using Milliseconds = std::chrono::milliseconds;

// The segmented controls that choose a tab's sections (General, Monitors, Tweaks, Bindings).
constexpr const char* stallWalkSegmentPrefixes[] = {"general-category-", "monitors-group-", "tweaks-category-",
                                                    "bindings-device-"};

QTabWidget* stallWalkSettingsView() {
    QWidget* window = SettingsWindow::window();
    return window ? window->findChild<QTabWidget*>(QStringLiteral("settings-view")) : nullptr;
}

QWidget* stallWalkTopLevel(const char* identifier) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String(identifier)) return widget;
    return nullptr;
}

std::vector<QPointer<QToolButton>> stallWalkSegments(QWidget* pane) {
    std::vector<QPointer<QToolButton>> found;
    if (!pane) return found;
    for (QToolButton* button : pane->findChildren<QToolButton*>()) {
        for (const char* prefix : stallWalkSegmentPrefixes)
            if (button->objectName().startsWith(QLatin1String(prefix))) found.emplace_back(button);
    }
    return found;
}

BackupSection* stallWalkBackupSection() {
    QWidget* window = SettingsWindow::window();
    if (!window) return nullptr;
    for (QWidget* widget : window->findChildren<QWidget*>())
        if (auto* section = dynamic_cast<BackupSection*>(widget)) return section;
    return nullptr;
}

// One key typed into a field, as the keyboard would.
void stallWalkType(QWidget* field, QChar character) {
    const auto key = static_cast<int>(character.toUpper().unicode());
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(character));
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(character));
    QCoreApplication::sendEvent(field, &release);
}

// "120 ms (9 ms running, 80 ms waiting for a core)": how long the gap was, and what the main thread
// did in it.
std::string stallWalkGap(const StallLedger::Stall& stall) {
    const std::string spent = stall.spent ? " (" + std::to_string(stall.spent->running.count()) + " ms running, " +
                                                std::to_string(stall.spent->waiting.count()) + " ms waiting for a core)"
                                          : std::string();
    return std::to_string(stall.gap.count()) + " ms" + spent;
}

std::string stallWalkLine(const StallLedger::Stall& stall) { return stallWalkGap(stall) + "  " + stall.step; }

// What the main thread has spent so far, in the ledger's unit; read from the watcher's thread.
std::optional<StallLedger::Spent> threadSpent(std::int64_t thread) {
    const auto schedule = platform::threadSchedule(thread);
    if (!schedule) return std::nullopt;
    return StallLedger::Spent{std::chrono::duration_cast<Milliseconds>(schedule->running),
                              std::chrono::duration_cast<Milliseconds>(schedule->waiting)};
}

}  // namespace

bool StallLedger::record(Duration gap, const std::string& step, std::optional<Spent> spent) {
    if (gap > longest_.gap) longest_ = {gap, step, spent};
    if (gap <= threshold_) return false;
    stalls_.push_back({gap, step, spent});
    return true;
}

std::string StallLedger::summary() const {
    std::string text =
        "Main-loop stalls over " + std::to_string(threshold_.count()) + " ms: " + std::to_string(stalls_.size()) + "\n";
    for (const auto& stall : stalls_) text += "  " + stallWalkLine(stall) + "\n";
    text += "Longest stall: " + stallWalkGap(longest_) +
            (longest_.step.empty() ? std::string() : ", in " + longest_.step) + "\n";
    return text;
}

StallWatch::StallWatch(std::string firstStep, std::function<void(const std::string&)> say) : say_(std::move(say)) {
    state_->step = std::move(firstStep);
    mainThread_ = platform::currentThreadId();
    thread_ = std::thread([this] { watch(); });
}

StallWatch::~StallWatch() { finish(); }

void StallWatch::setStep(std::string step) {
    std::lock_guard guard(state_->mutex);
    state_->step = std::move(step);
}

std::string StallWatch::finish() {
    {
        std::lock_guard guard(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
    return ledger_.summary();
}

void StallWatch::watch() {
    std::uint64_t sent = 0;
    std::unique_lock lock(state_->mutex);
    while (!state_->stopping) {
        const std::uint64_t beat = ++sent;
        const auto posted = std::chrono::steady_clock::now();
        const auto before = threadSpent(mainThread_);
        lock.unlock();
        platform::mainQueue().async([state = state_, beat] {
            // Timed here: how late the watcher wakes after is no stall of the main loop.
            const auto now = std::chrono::steady_clock::now();
            {
                std::lock_guard guard(state->mutex);
                state->answered = beat;
                state->answeredAt = now;
                state->answeredStep = state->step;
            }
            state->changed.notify_all();
        });
        lock.lock();
        state_->changed.wait(lock, [&] { return state_->stopping || state_->answered == beat; });
        if (state_->stopping) break;
        const auto gap = std::chrono::duration_cast<Milliseconds>(state_->answeredAt - posted);
        const auto after = threadSpent(mainThread_);
        const auto spent =
            before && after
                ? std::optional(StallLedger::Spent{after->running - before->running, after->waiting - before->waiting})
                : std::nullopt;
        if (beat == 1) {
            // The program was being built: there was no event loop to stall yet.
            startGap_ = gap;
        } else if (ledger_.record(gap, state_->answeredStep, spent) && say_) {
            const std::string line = "stall: " + stallWalkLine(ledger_.stalls().back());
            lock.unlock();
            say_(line);
            lock.lock();
        }
        state_->changed.wait_for(lock, beatSpacing, [&] { return state_->stopping; });
    }
}

std::optional<std::filesystem::path> StallWalk::requested() {
    auto value = platform::environmentVariable("PELLORY_STALL_WALK");
    if (!value) return std::nullopt;
    if (value->empty()) return std::filesystem::temp_directory_path();
    return std::filesystem::path(*value);
}

StallWalk::StallWalk(PelloryApp& app, StallWatch& watch, std::filesystem::path folder, Milliseconds spacing)
    : app_(app), watch_(watch), folder_(std::move(folder)), spacing_(spacing) {
    const auto backupFile = folder_ / "stall-walk.pellorybackup";
    auto menu = [this] { return &app_.scenes()->statusItem().menu(); };
    auto settingsTab = [](const QString& title) {
        if (auto* view = stallWalkSettingsView())
            if (const int index =
                    [&] {
                        for (int i = 0; i < view->count(); ++i)
                            if (view->tabText(i) == title) return i;
                        return -1;
                    }();
                index >= 0)
                view->setCurrentIndex(index);
    };
    steps_.push_back({"tray menu: open", [menu] { menu()->popup(QPoint(200, 60)); }});
    steps_.push_back({"tray menu: close", [menu] { menu()->hide(); }});
    steps_.push_back({"settings: open the window", [this] { app_.scenes()->settingsWindow().open(); }});
    for (const auto& tab : settingsTabs()) {
        const QString title = QString::fromUtf8(tab.title.data(), static_cast<qsizetype>(tab.title.size()));
        const std::string where = "settings: " + std::string(tab.title);
        steps_.push_back({where + " tab", [this, settingsTab, title, where] {
                              settingsTab(title);
                              auto* view = stallWalkSettingsView();
                              // Its sections next, in the order the control shows them.
                              auto segments = stallWalkSegments(view ? view->currentWidget() : nullptr);
                              for (auto it = segments.rbegin(); it != segments.rend(); ++it)
                                  steps_.push_front({where + " › " + (*it)->text().toStdString(), [button = *it] {
                                                         if (button) button->click();
                                                     }});
                          }});
    }
    // A settings text field: each keystroke is a change of the settings.
    steps_.push_back({"settings: Selection tab again", [settingsTab] { settingsTab(QStringLiteral("Selection")); }});
    addTypingSteps(
        "settings: Selection › type in Translate into", "translateInto", [] { return SettingsWindow::window(); },
        "Dutch");
    steps_.push_back({"vault: open the window", [this] { app_.scenes()->showVault(); }});
    addTypingSteps(
        "vault: type in the unlock gate", "passphrase", [] { return stallWalkTopLevel("pellory-vault"); }, "abc");
    steps_.push_back({"vault: close the window", [] {
                          if (auto* window = stallWalkTopLevel("pellory-vault")) window->close();
                      }});
    steps_.push_back({"settings: General › System", [settingsTab] {
                          settingsTab(QStringLiteral("General"));
                          if (auto* window = SettingsWindow::window())
                              if (auto* system = window->findChild<QToolButton*>("general-category-system"))
                                  system->click();
                      }});
    steps_.push_back({"backup: open the export sheet", [backupFile] {
                          auto* section = stallWalkBackupSection();
                          if (!section) return;
                          section->preparingExport = [backupFile](BackupExportSheet& sheet) {
                              sheet.chooseLocation = [backupFile](QWidget*, const QString&) { return backupFile; };
                          };
                          section->beginExport();
                      }});
    steps_.push_back({"backup: export", [] {
                          if (auto* section = stallWalkBackupSection())
                              if (auto* sheet = section->exportSheet(); sheet && sheet->isReady())
                                  sheet->exportBackup();
                      }});
    steps_.push_back({"backup: while it exports", [] {}});
    steps_.push_back({"backup: close the export sheet", [] {
                          if (auto* section = stallWalkBackupSection())
                              if (auto* sheet = section->exportSheet()) sheet->reject();
                      }});
    steps_.push_back({"backup: open the import sheet", [backupFile] {
                          auto* section = stallWalkBackupSection();
                          if (!section) return;
                          section->chooseBackup = [backupFile](QWidget*) { return backupFile; };
                          section->beginImport();
                      }});
    steps_.push_back({"backup: while the import sheet opens", [] {}});
    steps_.push_back({"backup: close the import sheet", [] {
                          auto* section = stallWalkBackupSection();
                          if (!section) return;
                          if (auto* sheet = section->importSheet()) sheet->reject();
                          if (auto* alert = section->alert()) alert->close();
                      }});
    steps_.push_back({"settings: close the window", [] {
                          if (auto* window = SettingsWindow::window()) window->close();
                      }});
    steps_.push_back({"tray menu: open again", [menu] { menu()->popup(QPoint(200, 60)); }});
    steps_.push_back({"tray menu: close again", [menu] { menu()->hide(); }});
    steps_.push_back({"idle after the walk", [] {}});
    // Past the program's own start (3 s) before the first step.
    watch_.setStep("start: the first seconds");
    QTimer::singleShot(Milliseconds(4000), [alive = std::weak_ptr<StallWalk*>(alive_)] {
        if (auto walk = alive.lock()) (*walk)->next();
    });
}

StallWalk::~StallWalk() = default;

void StallWalk::addTypingSteps(const std::string& where, const char* fieldName, const std::function<QWidget*()>& root,
                               const std::string& text) {
    for (char character : text)
        steps_.push_back({where + " (" + std::string(1, character) + ")", [root, fieldName, character] {
                              QWidget* top = root();
                              auto* field = top ? top->findChild<QLineEdit*>(QString::fromLatin1(fieldName)) : nullptr;
                              if (field) stallWalkType(field, QChar::fromLatin1(character));
                          }});
}

void StallWalk::next() {
    if (steps_.empty()) {
        const auto start = watch_.startGap();
        const std::string report = watch_.finish() + "Before the event loop ran (building the program, not counted): " +
                                   std::to_string(start.count()) + " ms\n";
        std::fputs(report.c_str(), stderr);
        std::fflush(stderr);
        app_.shell().delegate.terminate();
        return;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    watch_.setStep(step.name);
    step.run();
    QTimer::singleShot(spacing_, [alive = std::weak_ptr<StallWalk*>(alive_)] {
        if (auto walk = alive.lock()) (*walk)->next();
    });
}

}  // namespace pellory

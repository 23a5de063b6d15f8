#include "Pellory/everyday/NotepadWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/settings/ToastPlacement.h"
#include "NotepadKit/Notepad.h"
#include "Pellory/app/Shell.h"
#include "Pellory/everyday/NotepadView.h"
#include "Pellory/ui/panels/ScreenGeometry.h"
#include "Pellory/ui/style/WindowFrameAutosave.h"
#include "Pellory/wayland/LayerShell.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/session/SessionEvents.h"

namespace pellory {

// Both presentations: a close the window manager sends (its close button) is the user closing
// the window; any other close is the shell's Escape rule, which hides the note.
class NotepadWindow::Panel final : public QWidget {
public:
    Panel(Qt::WindowFlags flags, std::weak_ptr<NotepadWindow*> owner) : QWidget(nullptr, flags), owner_(owner) {}

protected:
    bool event(QEvent* event) override {
        // Said once per showing, for whoever must wait until typing reaches the note.
        if (event->type() == QEvent::Show) saidKeyboard_ = false;
        if (event->type() == QEvent::WindowActivate && !std::exchange(saidKeyboard_, true))
            Log::core().debug("The note has the keyboard");
        return QWidget::event(event);
    }
    void closeEvent(QCloseEvent* event) override {
        auto owner = owner_.lock();
        if (!owner) return QWidget::closeEvent(event);
        if (event->spontaneous()) {
            (*owner)->windowWillClose();
            event->accept();
            return;
        }
        event->ignore();
        (*owner)->hide();
    }

private:
    std::weak_ptr<NotepadWindow*> owner_;
    bool saidKeyboard_ = false;
};

// Another program taking the focus is what a click in it does here; clicks in the note or in
// another window of this program keep the program active and so are not seen. Some compositors
// (sway's layer panels) keep the keyboard on the note while the click focuses the other window,
// so the program stays active: the desktop's word that another program is in front counts too.
class NotepadWindow::ClickAwayMonitor final : public QObject {
public:
    explicit ClickAwayMonitor(std::weak_ptr<NotepadWindow*> owner) : owner_(std::move(owner)) {
        QCoreApplication::instance()->installEventFilter(this);
        activations_ = platform::sessionEvents()->observeDidActivateApplication(
            [owner = owner_](const std::optional<platform::RunningApplication>& application) {
                if (!application || application->processIdentifier == platform::workspace()->ownProcessIdentifier())
                    return;
                platform::mainQueue().async([owner] {
                    if (auto window = owner.lock()) (*window)->hide();
                });
            });
    }
    ~ClickAwayMonitor() override {
        if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == QCoreApplication::instance() && event->type() == QEvent::ApplicationStateChange &&
            static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive)
            // Not from inside the filter: hiding removes this monitor.
            platform::mainQueue().async([owner = owner_] {
                if (auto window = owner.lock()) (*window)->hide();
            });
        return false;
    }

private:
    std::weak_ptr<NotepadWindow*> owner_;
    platform::ScopedConnection activations_;
};

NotepadWindow::NotepadWindow(std::shared_ptr<Notepad> notepad, std::shared_ptr<AppSettings> settings,
                             std::shared_ptr<platform::Defaults> defaults, Shell& shell)
    : notepad_(std::move(notepad)), settings_(std::move(settings)), defaults_(std::move(defaults)), shell_(shell) {}

NotepadWindow::~NotepadWindow() {
    if (fade_) fade_->cancel();
    stopWatchingForClicksAway();
    delete panel_.data();
}

void NotepadWindow::show() {
    // The program in front is read on the activations' queue, where hide() hands it the front
    // back: that read always comes first. While the note shows it may be in front itself: the
    // program before it stays. Another window of ours in front is no program to go back to.
    activations_.write(
        [workspace = platform::workspace(), previous = previous_, showing = isVisible()] {
            auto frontmost = workspace->frontmostApplication();
            const bool ours = frontmost && frontmost->processIdentifier == workspace->ownProcessIdentifier();
            if (!ours)
                *previous = std::move(frontmost);
            else if (!showing)
                previous->reset();
            return *previous;
        },
        [this](std::optional<platform::RunningApplication> previous) { previousApp_ = std::move(previous); });
    const auto presentation = settings_->notepadPresentation();
    QWidget* panel = existingPanel(presentation);

    const bool underMenuBar = presentation == NotepadPresentation::underMenuBar;
    if (underMenuBar) {
        const QSize size = panel->size();
        QScreen* screen = shell_.menuBarIcon.screen();
        const Rect visible = screen ? ScreenGeometry::fromQt(QRectF(screen->availableGeometry())) : Rect{};
        const Rect whole = screen ? ScreenGeometry::fromQt(QRectF(screen->geometry())) : Rect{};
        const Size box{double(size.width()), double(size.height())};
        const Point origin = ToastPlacement::origin(box, shell_.menuBarIcon.frame(), visible, whole);
        const QRect frame = ScreenGeometry::toQt({origin, box}).toRect();
        panel->move(frame.topLeft());
        if (screen != nullptr && LayerShell::isAdopted(*panel))
            LayerShell::place(*panel, LayerShell::at(frame, screen->geometry(), /*overBars=*/false));
        if (!dismissMonitor_) dismissMonitor_ = std::make_unique<ClickAwayMonitor>(alive_);
        // Wayland gives a client no say over its window's opacity: there the note shows unfaded.
        if (!panel->isVisible() && !QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
            panel->setWindowOpacity(0);
    }

    shell_.presenter.bringForward(*panel);
    // The taskbar rule counts visible windows, so it runs once the note is on screen.
    shell_.delegate.updateActivationPolicy();
    if (auto* editor = panel->findChild<QPlainTextEdit*>(QStringLiteral("noteEditor"))) editor->setFocus();

    if (underMenuBar && panel->windowOpacity() < 1.0) {
        auto* animation = new QPropertyAnimation(panel, "windowOpacity", panel);
        animation->setDuration(int(fadeSeconds * 1000));
        animation->setStartValue(panel->windowOpacity());
        animation->setEndValue(1.0);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        // The animation is what the eye sees; the end state comes on the platform clock.
        if (fade_) fade_->cancel();
        fade_ = platform::mainQueue().asyncAfter(platform::seconds(fadeSeconds), [panel = QPointer<QWidget>(panel)] {
            if (panel) panel->setWindowOpacity(1.0);
        });
    }
    shell_.log.note("notepad", "opened " + std::string(rawValue(presentation)) + " (" +
                                   std::to_string(notepad_->wordCount()) + " words)");
}

void NotepadWindow::hide() {
    if (!isVisible()) return;
    notepad_->flush();
    stopWatchingForClicksAway();
    panel_->hide();
    activations_.write(
        [workspace = platform::workspace(), previous = previous_] {
            if (const auto app = std::exchange(*previous, std::nullopt)) workspace->activate(app->processIdentifier);
        },
        [this] { previousApp_.reset(); });
    previousApp_.reset();
    shell_.delegate.updateActivationPolicy();
    shell_.log.note("notepad", "closed (" + std::to_string(notepad_->wordCount()) + " words)");
}

void NotepadWindow::windowWillClose() {
    notepad_->flush();
    stopWatchingForClicksAway();
    shell_.delegate.updateActivationPolicy();
}

QWidget* NotepadWindow::existingPanel(NotepadPresentation presentation) {
    if (panel_ && builtAs_ == presentation) return panel_;
    if (panel_) {
        panel_->hide();
        panel_->deleteLater();
        panel_ = nullptr;
    }
    // A click-away monitor belongs to the panel under the icon; the window must not inherit it.
    stopWatchingForClicksAway();

    const bool underMenuBar = presentation == NotepadPresentation::underMenuBar;
    Qt::WindowFlags flags = Qt::Window | Qt::WindowStaysOnTopHint;
    if (underMenuBar) flags |= Qt::FramelessWindowHint;
    auto* panel = new Panel(flags, alive_);
    panel->setObjectName(QString::fromLatin1(identifier));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new NotepadView(notepad_, underMenuBar, shell_.toast, panel));
    if (underMenuBar) {
        panel->setAttribute(Qt::WA_TranslucentBackground);
        panel->resize(panelSize);
        // The user types in the note: it takes the keyboard when clicked, never by itself.
        LayerShell::adopt(*panel, "pellory-note", LayerShell::Keyboard::onDemand);
    } else {
        panel->setWindowTitle(QStringLiteral("Notepad"));
        panel->resize(windowSize);
        // Centring comes after the saved frame and only when that frame did not place the window:
        // a saved frame wins, and a first open (or one whose frame lay off every screen) is centred.
        const bool restored = WindowFrameAutosave::attach(panel, defaults_, frameAutosaveName);
        if (QScreen* screen = QGuiApplication::primaryScreen(); screen && !restored) {
            QRect frame(QPoint(), panel->size());
            frame.moveCenter(screen->availableGeometry().center());
            panel->move(frame.topLeft());
        }
    }
    panel_ = panel;
    builtAs_ = presentation;
    return panel;
}

void NotepadWindow::stopWatchingForClicksAway() { dismissMonitor_.reset(); }

}  // namespace pellory

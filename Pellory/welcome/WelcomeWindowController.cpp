#include "Pellory/welcome/WelcomeWindowController.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <utility>

#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/app/WindowPresenter.h"
#include "Pellory/ui/style/TextStyle.h"
#include "Pellory/welcome/WelcomeModel.h"
#include "Pellory/welcome/WelcomeView.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace {

Rect rect(const QRect& r) { return {{double(r.x()), double(r.y())}, {double(r.width()), double(r.height())}}; }

// A normal top-level window: title and close button only, a fixed size, and dragged by its
// background as well as its title bar.
class WelcomeWindow : public QWidget {
public:
    explicit WelcomeWindow(std::function<void()> willClose)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
          willClose_(std::move(willClose)) {}

    WelcomeView* view = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        // Hidden first, so the taskbar rule no longer counts this window.
        hide();
        if (willClose_) willClose_();
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    std::function<void()> willClose_;
};

void centreUnderPointer(QWidget& window) {
    std::vector<WelcomeScreen> screens;
    std::optional<std::size_t> main;
    const auto all = QGuiApplication::screens();
    for (qsizetype index = 0; index < all.size(); ++index) {
        screens.push_back({rect(all[index]->geometry()), rect(all[index]->availableGeometry())});
        if (all[index] == QGuiApplication::primaryScreen()) main = static_cast<std::size_t>(index);
    }
    const QPoint pointer = QCursor::pos();
    const auto origin = centredOrigin({double(pointer.x()), double(pointer.y())}, screens, main,
                                      {double(window.width()), double(window.height())});
    if (origin) window.move(qRound(origin->x), qRound(origin->y));
}

}  // namespace

struct WelcomeWindowController::State {
    std::unique_ptr<WelcomeWindow> window;
    // A closed window waits here until the event that closed it has been delivered.
    std::unique_ptr<WelcomeWindow> closed;
};

WelcomeWindowController::WelcomeWindowController(AppDelegate& delegate, WindowPresenter* presenter)
    : delegate_(delegate), presenter_(presenter), state_(std::make_shared<State>()) {}

WelcomeWindowController::~WelcomeWindowController() = default;

QWidget* WelcomeWindowController::window() const { return state_->window.get(); }

WelcomeView* WelcomeWindowController::view() const { return state_->window ? state_->window->view : nullptr; }

void WelcomeWindowController::show(AppCoordinator& coordinator, bool byUser) {
    if (!state_->window) {
        state_->closed.reset();
        std::weak_ptr<State> weak = state_;
        auto window = std::make_unique<WelcomeWindow>([this, weak] {
            if (weak.lock()) windowWillClose();
        });
        window->setWindowTitle(TextStyle::text(WelcomeText::windowTitle));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // As large as the view, which grows taller only when its text needs it.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        QWidget* host = window.get();
        window->view = new WelcomeView(
            coordinator.shared_from_this(), [host] { host->close(); }, host);
        layout->addWidget(window->view);
        state_->window = std::move(window);
    }
    auto& window = *state_->window;
    // Centred at the size it will show at.
    if (QLayout* layout = window.layout()) layout->activate();
    centreUnderPointer(window);
    window.setObjectName(TextStyle::text(WelcomeText::identifier));
    if (presenter_ && byUser)
        presenter_->bringForward(window);
    else
        WindowPresenter::showRaised(window);
    delegate_.updateActivationPolicy();
}

void WelcomeWindowController::windowWillClose() {
    if (!state_->window) return;
    // A closed window's step no longer needs the permission poll.
    if (state_->window->view) state_->window->view->model().windowClosed();
    state_->closed = std::move(state_->window);
    state_->closed->hide();
    delegate_.updateActivationPolicy();
    // Deleted on the next main-queue turn, once Qt has finished with the close; a later show or
    // the controller's end deletes it otherwise.
    platform::mainQueue().async([weak = std::weak_ptr<State>(state_)] {
        if (auto state = weak.lock()) state->closed.reset();
    });
}

}  // namespace pellory

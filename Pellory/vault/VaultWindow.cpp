#include "Pellory/vault/VaultWindow.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "Pellory/app/WindowPresenter.h"
#include "Pellory/ui/style/WindowFrameAutosave.h"
#include "Pellory/vault/VaultView.h"

namespace pellory {

namespace {

// The top-level window: tells its owner when it is closing.
class VaultFrame : public QWidget {
public:
    explicit VaultFrame(std::function<void()> closing) : closing_(std::move(closing)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted() && closing_) closing_();
    }

private:
    std::function<void()> closing_;
};

}  // namespace

VaultWindow::VaultWindow(VaultDependencies dependencies) : dependencies_(std::move(dependencies)) {}

VaultWindow::~VaultWindow() { delete window_.data(); }

void VaultWindow::show() {
    if (!window_) {
        auto* frame = new VaultFrame([this] { windowWillClose(); });
        frame->setObjectName(QString::fromLatin1(identifier));
        frame->setWindowTitle(QStringLiteral("Vault"));
        frame->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                              Qt::WindowMaximizeButtonHint);
        frame->setMinimumSize(minimumSize);
        frame->resize(contentSize);
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new VaultView(dependencies_, lock_, frame);
        layout->addWidget(view_);
        // With no frame saved, the window manager places it.
        if (dependencies_.defaults) WindowFrameAutosave::attach(frame, dependencies_.defaults, identifier);
        window_ = frame;
    }
    if (dependencies_.onVisibilityChanged) dependencies_.onVisibilityChanged(true);
    if (dependencies_.bringForward)
        dependencies_.bringForward(*window_);
    else
        WindowPresenter::showRaised(*window_);
    view_->appeared();
}

void VaultWindow::windowWillClose() {
    if (dependencies_.onVisibilityChanged) dependencies_.onVisibilityChanged(false);
    lock_.setGeneration(lock_.generation() + 1);
}

}  // namespace pellory

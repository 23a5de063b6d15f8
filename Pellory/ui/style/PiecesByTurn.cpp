#include "Pellory/ui/style/PiecesByTurn.h"

#include <QBoxLayout>
#include <QWidget>
#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

void PiecesByTurn::add(std::function<void()> piece) {
    pieces_.push_back(std::move(piece));
    schedule();
}

void PiecesByTurn::addSections(QWidget* form, QBoxLayout* column, std::vector<MakeSection> makes) {
    auto place = [form, column](const MakeSection& make) {
        QWidget* section = make(form);
        if (!section) return;
        column->insertWidget(column->count() - 1, section);
        // A layout shows what is added to a visible form only on a later turn of Qt's loop. A
        // section its make hid stays hidden.
        const bool hidden = section->isHidden() && section->testAttribute(Qt::WA_WState_ExplicitShowHide);
        if (form->isVisible() && !hidden) section->show();
    };
    for (std::size_t i = 0; i < makes.size(); ++i) {
        if (i == 0)
            place(makes[i]);
        else
            add([place, make = std::move(makes[i])] { place(make); });
    }
}

void PiecesByTurn::drop() {
    pieces_.clear();
    next_ = 0;
    scheduled_ = false;
    alive_ = std::make_shared<PiecesByTurn*>(this);
}

void PiecesByTurn::finish() {
    const std::weak_ptr<PiecesByTurn*> alive = alive_;
    while (!done()) {
        auto piece = std::move(pieces_[next_++]);
        piece();
        // A piece may drop the rest or end the owner.
        if (!alive.lock()) return;
    }
}

void PiecesByTurn::schedule() {
    if (scheduled_ || done()) return;
    scheduled_ = true;
    platform::mainQueue().async([alive = std::weak_ptr<PiecesByTurn*>(alive_)] {
        if (auto pieces = alive.lock()) (*pieces)->runNext();
    });
}

void PiecesByTurn::runNext() {
    scheduled_ = false;
    if (done()) return;
    // Moved out first: the piece may add more pieces, drop them all or end the owner.
    auto piece = std::move(pieces_[next_++]);
    const std::weak_ptr<PiecesByTurn*> alive = alive_;
    piece();
    if (alive.lock()) schedule();
}

}  // namespace pellory

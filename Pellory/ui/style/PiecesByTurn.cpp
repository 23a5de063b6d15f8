#include "Pellory/ui/style/PiecesByTurn.h"

#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

void PiecesByTurn::add(std::function<void()> piece) {
    pieces_.push_back(std::move(piece));
    schedule();
}

void PiecesByTurn::drop() {
    pieces_.clear();
    next_ = 0;
    scheduled_ = false;
    alive_ = std::make_shared<PiecesByTurn*>(this);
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

#pragma once
// Work a view would otherwise do in one turn of the main loop (building a tab's sections, laying
// out long texts), done one piece per turn of the main queue in the order added, so that no turn
// does it all. Pieces still waiting when the owner goes, or when it drops them, never run.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QBoxLayout;
class QWidget;

namespace pellory {

class PiecesByTurn {
public:
    PiecesByTurn() = default;
    PiecesByTurn(const PiecesByTurn&) = delete;
    PiecesByTurn& operator=(const PiecesByTurn&) = delete;

    // Queued after the pieces already waiting; the first waiting piece runs on the next turn.
    void add(std::function<void()> piece);
    // The waiting pieces never run (the form they were to fill is gone).
    void drop();
    // Runs every waiting piece now, in order: for a view the user is about to type into.
    void finish();
    bool done() const { return next_ >= pieces_.size(); }

    // A form's sections: the first placed now, the others one a turn, each above the stretch that
    // ends `column` and keeps them at the top. A make that gives nothing adds nothing; a section
    // its make hid is placed hidden.
    using MakeSection = std::function<QWidget*(QWidget* form)>;
    void addSections(QWidget* form, QBoxLayout* column, std::vector<MakeSection> makes);

private:
    void schedule();
    void runNext();

    std::vector<std::function<void()>> pieces_;
    std::size_t next_ = 0;
    bool scheduled_ = false;
    // What a piece's turn finds once the owner is gone or dropped its pieces: nothing.
    std::shared_ptr<PiecesByTurn*> alive_ = std::make_shared<PiecesByTurn*>(this);
};

}  // namespace pellory

#pragma once
// The switch of one tweak: it shows what the preferences hold, read afresh each time it comes on
// screen, and flipping it runs the change (quit, write, relaunch) with the switch disabled until
// it is over; then it shows what is really stored and confirms with a toast. A change that is
// under way finishes, and confirms, even when the switch has gone. Main thread only.
#include <QCheckBox>
#include <functional>

#include "TweakKit/Tweak.h"

class QMenu;
class QAction;

namespace pellory {

class Toast;

// Carries out a flip and confirms it; `finished` gets the state read back afterwards.
void applyTweak(const Tweak& tweak, bool on, Toast& toast, std::function<void(bool isOnNow)> finished = {});

class TweakToggle final : public QCheckBox {
public:
    // `toast` must outlive every change the switch starts.
    TweakToggle(Tweak tweak, Toast& toast, QWidget* parent = nullptr);

    const Tweak& tweak() const { return tweak_; }
    bool isWorking() const { return working_; }
    // Reads the preferences now and shows them.
    void readState();

    // The same switch as a row of a menu: titled with the tweak's title, ticked while it is on.
    static QAction* addMenuItem(QMenu& menu, const Tweak& tweak, Toast& toast);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void apply(bool on);

    Tweak tweak_;
    Toast& toast_;
    bool working_ = false;
};

}  // namespace pellory

#pragma once
// The switch of one tweak: it shows what the desktop's settings hold, read afresh each time it
// comes on screen, and flipping it writes them (the programs that own them apply the change at
// once); then it shows what is really set and confirms with a toast. A tweak this desktop has no
// setting for is a disabled switch. Main thread only.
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
    // Reads the preferences now and shows them.
    void readState();

    // The same switch as a row of a menu: titled with the tweak's title, ticked while it is on,
    // disabled with its reason as the tooltip where it is unavailable.
    static QAction* addMenuItem(QMenu& menu, const Tweak& tweak, Toast& toast);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void apply(bool on);

    Tweak tweak_;
    Toast& toast_;
};

}  // namespace pellory

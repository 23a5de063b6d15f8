#pragma once
// The switch of one tweak: it shows what the desktop's settings hold, read afresh each time it
// comes on screen (KDE's and Xfce's as last read off the main thread), and flipping it writes them
// (the programs that own them apply the change at once); once the settings store has them it
// shows what is really set and confirms with a toast. A tweak this desktop has no setting for is a
// disabled switch; one on only by the desktop's default is ticked with a note, and disabled where
// no value can switch it off. Main thread only.
#include <QCheckBox>
#include <functional>

#include "PlatformKit/dispatch/Answers.h"
#include "TweakKit/Tweak.h"
#include "TweakKit/Tweaks.h"

class QMenu;
class QAction;
class QLabel;

namespace pellory {

class Toast;

// Reads KDE's and Xfce's stores again for the switches and menu rows made from now on.
void readTweakStores();

// Carries out a flip and, once the store has it, confirms it; `finished` gets the state read back
// afterwards. Answers come through `answers`, so they stop with its owner.
void applyTweak(platform::Answers& answers, const Tweak& tweak, bool on, Toast& toast,
                std::function<void(bool isOnNow)> finished = {});

class TweakToggle final : public QCheckBox {
public:
    // `toast` must outlive every change the switch starts.
    TweakToggle(Tweak tweak, Toast& toast, QWidget* parent = nullptr);

    const Tweak& tweak() const { return tweak_; }
    // The caption that says the tweak is only the desktop's default, shown while it is.
    void setDefaultNote(QLabel* note);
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
    QLabel* defaultNote_ = nullptr;
    platform::Answers writes_{Tweaks::queue()};
};

}  // namespace pellory

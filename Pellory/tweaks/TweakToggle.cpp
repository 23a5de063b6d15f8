#include "Pellory/tweaks/TweakToggle.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QShowEvent>

#include "Pellory/tweaks/TweakTexts.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "TweakKit/Tweaks.h"

namespace pellory {

void applyTweak(platform::Answers& answers, const Tweak& tweak, bool on, Toast& toast,
                std::function<void(bool)> finished) {
    Tweaks::setAndConfirm(answers, tweak, on, [tweak, &toast, finished = std::move(finished)](TweakOutcome outcome) {
        const bool isOnNow = Tweaks::isOn(tweak);
        if (finished) finished(isOnNow);
        const auto confirmation = TweakTexts::forChange(tweak, isOnNow, outcome);
        toast.show(confirmation.message, confirmation.kind, confirmation.detail);
    });
}

namespace {

// A switch that can be flipped here: available, and not a default nothing can turn off.
bool isSwitchable(const Tweak& tweak) {
    return Tweaks::isAvailable(tweak) && (!Tweaks::isOnByDefault(tweak) || Tweaks::canSwitchOff(tweak));
}

// The menu's rows are rebuilt each time it opens, so their changes answer to the module.
platform::Answers& menuWrites() {
    static auto* answers = new platform::Answers(Tweaks::queue());
    return *answers;
}

}  // namespace

void readTweakStores() {
    if (!Tweaks::usesDesktopStores()) return;
    static auto* reads = new platform::Answers(Tweaks::queue(), platform::Answers::Policy::latestWins);
    Tweaks::read(*reads);
}

TweakToggle::TweakToggle(Tweak tweak, Toast& toast, QWidget* parent)
    : QCheckBox(TextStyle::text(tweak.title), parent), tweak_(std::move(tweak)), toast_(toast) {
    setObjectName(TextStyle::text("tweak-" + tweak_.id));
    // The mark is drawn in the on colour, green.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Text, TextStyle::green());
    setPalette(tinted);
    // Off until the first read; a tweak this desktop has no setting for never comes on.
    setChecked(false);
    setEnabled(Tweaks::isAvailable(tweak_));
    connect(this, &QCheckBox::clicked, this, [this](bool on) { apply(on); });
}

void TweakToggle::setDefaultNote(QLabel* note) {
    defaultNote_ = note;
    defaultNote_->setVisible(false);
}

void TweakToggle::readState() {
    const QSignalBlocker quiet(this);
    setEnabled(isSwitchable(tweak_));
    setChecked(Tweaks::isOn(tweak_));
    const bool byDefault = Tweaks::isOnByDefault(tweak_);
    setToolTip(byDefault ? TextStyle::text(TweakTexts::defaultCaption()) : QString());
    if (defaultNote_) defaultNote_->setVisible(byDefault);
}

void TweakToggle::showEvent(QShowEvent* event) {
    QCheckBox::showEvent(event);
    if (event->spontaneous()) return;
    platform::mainQueue().async([self = QPointer<TweakToggle>(this)] {
        if (self) self->readState();
    });
}

void TweakToggle::apply(bool on) {
    applyTweak(writes_, tweak_, on, toast_, [this](bool) { readState(); });
}

QAction* TweakToggle::addMenuItem(QMenu& menu, const Tweak& tweak, Toast& toast) {
    auto* item = menu.addAction(TextStyle::text(tweak.title));
    item->setObjectName(TextStyle::text("tweak-" + tweak.id));
    item->setCheckable(true);
    // The menu is built afresh each time it opens, so this is what is set now.
    item->setChecked(Tweaks::isOn(tweak));
    if (auto reason = Tweaks::unavailableReason(tweak)) {
        item->setEnabled(false);
        item->setToolTip(TextStyle::text(TweakTexts::unavailableCaption(*reason)));
    } else if (Tweaks::isOnByDefault(tweak)) {
        item->setEnabled(isSwitchable(tweak));
        item->setToolTip(TextStyle::text(TweakTexts::defaultCaption()));
    }
    QObject::connect(item, &QAction::triggered, item,
                     [tweak, &toast](bool on) { applyTweak(menuWrites(), tweak, on, toast); });
    return item;
}

}  // namespace pellory

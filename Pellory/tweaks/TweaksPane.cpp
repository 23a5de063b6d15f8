#include "Pellory/tweaks/TweaksPane.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <vector>

#include "Pellory/tweaks/TweakTexts.h"
#include "Pellory/tweaks/TweakToggle.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/desktop/RunningDesktop.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "TweakKit/Tweaks.h"

namespace pellory {

TweaksPane::TweaksPane(Toast& toast, QWidget* parent)
    : QWidget(parent),
      toast_(toast),
      segments_(new QButtonGroup(this)),
      reads_(Tweaks::queue(), platform::Answers::Policy::latestWins) {
    setObjectName("tweaks-pane");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* control = new QHBoxLayout();
    control->setContentsMargins(20, 12, 20, 4);
    control->setSpacing(0);
    control->addStretch(1);
    segments_->setExclusive(true);
    for (auto each : Tweaks::populatedCategories()) {
        auto* segment = new QToolButton(this);
        segment->setText(TextStyle::text(title(each)));
        segment->setObjectName(TextStyle::text("tweaks-category-" + std::string(rawValue(each))));
        segment->setCheckable(true);
        segment->setChecked(each == category_);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segments_->addButton(segment, static_cast<int>(each));
        control->addWidget(segment);
    }
    control->addStretch(1);
    stack->addLayout(control);
    connect(segments_, &QButtonGroup::idClicked, this, [this](int id) { setCategory(static_cast<TweakCategory>(id)); });

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("tweaks-form");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    stack->addWidget(scroll_, 1);
    form_ = makeForm();
    scroll_->setWidget(form_);
}

void TweaksPane::setCategory(TweakCategory category) {
    if (category == category_) return;
    category_ = category;
    if (auto* segment = segments_->button(static_cast<int>(category)); segment && !segment->isChecked())
        segment->setChecked(true);
    refresh();
}

void TweaksPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    platform::mainQueue().async([self = QPointer<TweaksPane>(this)] {
        if (self) self->refresh();
    });
    if (Tweaks::usesDesktopStores()) Tweaks::read(reads_, [this] { refresh(); });
}

void TweaksPane::refresh() {
    ++refreshToken_;
    // Every switch is made anew, so each reads the preferences as they are now.
    delete scroll_->takeWidget();
    form_ = makeForm();
    scroll_->setWidget(form_);
}

// The first section comes now, the others (and the note) one a turn after, each shown as it comes,
// so no turn of the main loop lays out the whole category.
QWidget* TweaksPane::makeForm() {
    sections_.drop();
    auto* form = new QWidget();
    form->setObjectName(TextStyle::text("tweaks-" + std::string(rawValue(category_))));
    form->setProperty("refreshToken", refreshToken_);
    auto* column = new QVBoxLayout(form);
    column->addStretch(1);
    std::vector<PiecesByTurn::MakeSection> makes;
    for (auto group : Tweaks::populatedGroups(category_))
        makes.emplace_back([this, group](QWidget* f) {
            auto* section = Form::section(TextStyle::text(title(group)), f);
            section->setObjectName(TextStyle::text("tweaks-section-" + std::string(rawValue(group))));
            auto* rows = Form::sectionLayout(section);
            for (const auto& tweak : Tweaks::all(group)) {
                auto* row = new QVBoxLayout();
                row->setSpacing(2);
                auto* toggle = new TweakToggle(tweak, toast_, section);
                row->addWidget(toggle);
                auto* detail =
                    Form::caption(TextStyle::text(Tweaks::detail(tweak, platform::runningDesktop())), section);
                detail->setObjectName(TextStyle::text("tweak-detail-" + tweak.id));
                row->addWidget(detail);
                auto* byDefault = Form::caption(TextStyle::text(TweakTexts::defaultCaption()), section);
                byDefault->setObjectName(TextStyle::text("tweak-default-" + tweak.id));
                toggle->setDefaultNote(byDefault);
                row->addWidget(byDefault);
                if (auto reason = Tweaks::unavailableReason(tweak)) {
                    auto* why = Form::caption(TextStyle::text(TweakTexts::unavailableCaption(*reason)), section);
                    why->setObjectName(TextStyle::text("tweak-unavailable-" + tweak.id));
                    row->addWidget(why);
                }
                rows->addLayout(row);
            }
            return section;
        });
    makes.emplace_back([](QWidget* f) {
        auto* last = Form::section(QString(), f);
        last->setObjectName("tweaks-note-section");
        auto* text = Form::caption(TextStyle::text(note), last);
        text->setObjectName("tweaks-note");
        Form::sectionLayout(last)->addWidget(text);
        return last;
    });
    sections_.addSections(form, column, std::move(makes));
    return form;
}

}  // namespace pellory

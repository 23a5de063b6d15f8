#include "Pellory/everyday/ClipboardSettingsPane.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "ClipboardKit/ClipboardMonitor.h"
#include "Pellory/ui/icons/Symbols.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {
namespace {

using ClipboardPaneModel::Content;
using TextStyle::text;

std::vector<std::string> passwordManagerNames() {
    std::vector<std::string> names;
    for (const auto& manager : ClipboardPolicy::passwordManagers()) names.push_back(manager.name);
    return names;
}

constexpr int stateSymbolSize = 36;

// A centred symbol, title and description, with an optional action button below.
QWidget* emptyState(const QString& name, std::string_view symbol, std::string_view title, QLabel** description,
                    QWidget* parent) {
    auto* state = new QWidget(parent);
    state->setObjectName(name);
    auto* layout = new QVBoxLayout(state);
    layout->addStretch();
    auto* image = new QLabel(state);
    image->setObjectName(name + QStringLiteral("Symbol"));
    image->setProperty("symbol", text(symbol));
    // A role, not a colour taken now, so the symbol follows a change of appearance.
    TextStyle::showSymbol(image, symbol, stateSymbolSize, QPalette::PlaceholderText);
    image->setAlignment(Qt::AlignCenter);
    layout->addWidget(image);
    auto* heading = Form::label(text(title), TextStyle::Style::headline, false, state);
    heading->setObjectName(name + QStringLiteral("Title"));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto* line = Form::label(QString(), TextStyle::Style::callout, true, state);
    line->setObjectName(name + QStringLiteral("Description"));
    line->setAlignment(Qt::AlignCenter);
    layout->addWidget(line);
    *description = line;
    layout->addStretch();
    return state;
}

// One line that ends in an ellipsis where the room runs out, the whole text in its tool tip.
class OneLineLabel final : public QLabel {
public:
    explicit OneLineLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        setToolTip(shown == text() ? QString() : text());
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(area, int(alignment()), shown);
    }
};

// Runs on a later turn: a change rebuilds the list, and with it the row whose click asked for it.
void later(const std::weak_ptr<ClipboardMonitor>& clipboard, std::function<void(ClipboardMonitor&)> change) {
    platform::mainQueue().async([clipboard, change = std::move(change)] {
        if (auto monitor = clipboard.lock()) change(*monitor);
    });
}

QIcon pinIcon(bool pinned, const QWidget* widget) {
    if (pinned) return Symbols::icon("pin.fill", TextStyle::accent(widget));
    QColor faint = TextStyle::secondary(widget);
    faint.setAlphaF(0.35f);
    return Symbols::icon("pin", faint);
}

// Double-clicks reach the row's own handler through this list, which also keeps its selection.
class HistoryList final : public QListWidget {
public:
    using QListWidget::QListWidget;
    std::function<void(int row, QPoint global)> contextMenuAt;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        const int row = indexAt(event->pos()).row();
        if (row < 0 || !contextMenuAt) return;
        setCurrentRow(row);
        contextMenuAt(row, event->globalPos());
    }
};

}  // namespace

QWidget* makeClipboardSettingsPane(std::shared_ptr<ClipboardMonitor> clipboard, QWidget* parent) {
    return new ClipboardSettingsPane(std::move(clipboard), parent);
}

ClipboardRow::ClipboardRow(ClipboardItem item, std::shared_ptr<ClipboardMonitor> clipboard, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), clipboard_(clipboard) {
    setObjectName(QStringLiteral("clipboardRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(8);
    auto* pin = new QToolButton(this);
    pin->setObjectName(QStringLiteral("pinButton"));
    pin->setAutoRaise(true);
    pin->setIcon(pinIcon(item_.isPinned, this));
    pin->setProperty("symbol", item_.isPinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"));
    pin->setToolTip(item_.isPinned ? QStringLiteral("Unpin — it can be evicted again")
                                   : QStringLiteral("Pin — keep it out of the way of eviction and Clear"));
    QObject::connect(pin, &QToolButton::clicked, this, [this] {
        later(clipboard_, [item = item_](ClipboardMonitor& monitor) { monitor.setPinned(!item.isPinned, item); });
    });
    layout->addWidget(pin, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* preview = new OneLineLabel(this);
    preview->setText(text(item_.preview()));
    preview->setObjectName(QStringLiteral("preview"));
    texts->addWidget(preview);
    meta_ = new QLabel(this);
    meta_->setObjectName(QStringLiteral("meta"));
    meta_->setTextFormat(Qt::PlainText);
    TextStyle::apply(meta_, TextStyle::Style::caption);
    TextStyle::setSecondary(meta_, true);
    texts->addWidget(meta_);
    layout->addLayout(texts, 1);
    refreshAge();
}

void ClipboardRow::refreshAge() {
    QString line;
    for (const auto& part : ClipboardPaneModel::metaParts(item_, platform::clock()->now())) {
        if (!line.isEmpty()) line += QStringLiteral("      ");
        line += text(part);
    }
    meta_->setText(line);
}

ClipboardPane::ClipboardPane(std::shared_ptr<ClipboardMonitor> clipboard, QWidget* parent)
    : QWidget(parent), clipboard_(std::move(clipboard)) {
    setObjectName(QStringLiteral("clipboardPane"));
    setFixedHeight(height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pages_ = new QStackedWidget(this);
    QLabel* offDescription = nullptr;
    offState_ =
        emptyState(QStringLiteral("offState"), "doc.on.clipboard", "Clipboard History Is Off", &offDescription, pages_);
    offDescription->setText(QStringLiteral("Turn it on to keep a searchable list of what you copy."));
    auto* turnOn = new QPushButton(QStringLiteral("Turn On"), offState_);
    turnOn->setObjectName(QStringLiteral("turnOn"));
    static_cast<QVBoxLayout*>(offState_->layout())->insertWidget(4, turnOn, 0, Qt::AlignHCenter);
    QObject::connect(turnOn, &QPushButton::clicked, this, [this] { clipboard_->setEnabled(true); });
    QLabel* emptyDescription = nullptr;
    emptyState_ =
        emptyState(QStringLiteral("emptyState"), "doc.on.clipboard", "Nothing Copied Yet", &emptyDescription, pages_);
    emptyDescription->setText(QStringLiteral("Copy something and it will appear here."));

    listingPage_ = new QWidget(pages_);
    auto* listing = new QVBoxLayout(listingPage_);
    listing->setContentsMargins(0, 0, 0, 0);
    listing->setSpacing(0);
    auto* field = new QFrame(listingPage_);
    field->setObjectName(QStringLiteral("searchField"));
    field->setStyleSheet(QStringLiteral("#searchField { border-radius: 6px; background: rgba(128, 128, 128, 0.12); }"));
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(8, 5, 8, 5);
    fieldRow->setSpacing(6);
    auto* glass = new QLabel(field);
    glass->setProperty("symbol", QStringLiteral("magnifyingglass"));
    TextStyle::showSymbol(glass, "magnifyingglass", 14, QPalette::PlaceholderText);
    fieldRow->addWidget(glass);
    search_ = new QLineEdit(field);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("Search copies"));
    search_->setFrame(false);
    search_->setStyleSheet(QStringLiteral("background: transparent;"));
    fieldRow->addWidget(search_, 1);
    clearSearch_ = new QToolButton(field);
    clearSearch_->setObjectName(QStringLiteral("clearSearch"));
    clearSearch_->setAutoRaise(true);
    clearSearch_->setIcon(Symbols::icon("xmark.circle.fill", TextStyle::secondary(this)));
    clearSearch_->setToolTip(QStringLiteral("Clear the search"));
    fieldRow->addWidget(clearSearch_);
    auto* fieldInset = new QHBoxLayout;
    fieldInset->setContentsMargins(8, 6, 8, 6);
    fieldInset->addWidget(field);
    listing->addLayout(fieldInset);
    QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        query_ = typed.toStdString();
        refresh();
    });
    QObject::connect(clearSearch_, &QToolButton::clicked, this, [this] { search_->clear(); });
    // Enter in the search copies the selected entry, else the first one shown.
    QObject::connect(search_, &QLineEdit::returnPressed, this, [this] {
        ClipboardRow* chosen = nullptr;
        const int current = list_->currentRow();
        if (current >= 0 && !list_->item(current)->isHidden()) chosen = rowAt(current);
        for (int i = 0; !chosen && i < list_->count(); ++i)
            if (!list_->item(i)->isHidden()) chosen = rowAt(i);
        if (chosen)
            later(clipboard_, [copied = chosen->item()](ClipboardMonitor& monitor) { monitor.copyToPasteboard(copied); });
    });

    results_ = new QStackedWidget(listingPage_);
    auto* list = new HistoryList(results_);
    list_ = list;
    list_->setObjectName(QStringLiteral("historyList"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFrameShape(QFrame::NoFrame);
    list->contextMenuAt = [this](int row, QPoint global) {
        auto* entry = rowAt(row);
        if (!entry) return;
        QMenu* menu = makeContextMenu(entry->item());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(global);
    };
    QObject::connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (auto* entry = rowAt(row)) selection_ = entry->item().id;
    });
    QObject::connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (auto* entry = rowAt(list_->row(item)))
            later(clipboard_,
                  [copied = entry->item()](ClipboardMonitor& monitor) { monitor.copyToPasteboard(copied); });
    });
    results_->addWidget(list_);
    QLabel* noMatchDescription = nullptr;
    auto* noMatch =
        emptyState(QStringLiteral("noMatch"), "magnifyingglass", "No Matches", &noMatchDescription, results_);
    noMatch_ = noMatchDescription;
    results_->addWidget(noMatch);
    listing->addWidget(results_, 1);

    pages_->addWidget(offState_);
    pages_->addWidget(emptyState_);
    pages_->addWidget(listingPage_);
    layout->addWidget(pages_, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(8, 8, 8, 8);
    footer->setSpacing(6);
    footerSymbol_ = new QLabel(this);
    footerSymbol_->setObjectName(QStringLiteral("skipSymbol"));
    footerSymbol_->setProperty("symbol", QStringLiteral("hand.raised.fill"));
    TextStyle::showSymbol(footerSymbol_, "hand.raised.fill", 12, QPalette::PlaceholderText);
    footer->addWidget(footerSymbol_);
    footer_ = new OneLineLabel(this);
    footer_->setObjectName(QStringLiteral("footer"));
    TextStyle::apply(footer_, TextStyle::Style::caption);
    TextStyle::setSecondary(footer_, true);
    footer->addWidget(footer_, 1);
    clearHistory_ = new QPushButton(QStringLiteral("Clear History"), this);
    clearHistory_->setObjectName(QStringLiteral("clearHistory"));
    TextStyle::setWarning(clearHistory_);
    QObject::connect(clearHistory_, &QPushButton::clicked, this, [this] { clipboard_->clear(); });
    footer->addWidget(clearHistory_);
    layout->addLayout(footer);

    changed_ = clipboard_->changed.connect([this] { refresh(); });
    refresh();
}

ClipboardPane::~ClipboardPane() {
    if (ageTimer_) ageTimer_->cancel();
}

ClipboardRow* ClipboardPane::rowAt(int index) const {
    if (index < 0 || index >= list_->count()) return nullptr;
    return static_cast<ClipboardRow*>(list_->itemWidget(list_->item(index)));
}

void ClipboardPane::refresh() {
    const auto& history = clipboard_->history();
    const auto found = history.search(query_);
    content_ = ClipboardPaneModel::content(clipboard_->isEnabled(), !history.items().empty(), !found.empty());
    switch (content_) {
    case Content::off: pages_->setCurrentWidget(offState_); break;
    case Content::empty: pages_->setCurrentWidget(emptyState_); break;
    case Content::listing:
    case Content::noMatch:
        pages_->setCurrentWidget(listingPage_);
        results_->setCurrentIndex(content_ == Content::listing ? 0 : 1);
        break;
    }
    clearSearch_->setVisible(!query_.empty());
    noMatch_->setText(text(ClipboardPaneModel::noMatchDescription(query_)));
    fillList(history.items(), content_ == Content::listing ? found : std::vector<ClipboardItem>{});

    const auto& reason = clipboard_->lastSkipReason();
    footerSymbol_->setVisible(reason.has_value());
    footer_->setText(text(ClipboardPaneModel::footerText(reason)));
    clearHistory_->setEnabled(!history.items().empty());
}

void ClipboardPane::fillList(const std::vector<ClipboardItem>& all, const std::vector<ClipboardItem>& results) {
    // Results keep the history's order, so a search only hides rows; rows are made again only
    // when the history itself changed.
    bool same = static_cast<int>(all.size()) == list_->count();
    for (std::size_t i = 0; same && i < all.size(); ++i) same = rowAt(int(i))->item() == all[i];
    if (!same) {
        list_->blockSignals(true);
        list_->clear();
        for (const auto& item : all) {
            auto* entry = new QListWidgetItem(list_);
            auto* row = new ClipboardRow(item, clipboard_, list_);
            entry->setSizeHint(row->sizeHint());
            list_->setItemWidget(entry, row);
            if (selection_ && item.id == *selection_) list_->setCurrentItem(entry);
        }
        list_->blockSignals(false);
    }
    std::size_t next = 0;
    for (int i = 0; i < list_->count(); ++i) {
        const bool shown = next < results.size() && rowAt(i)->item().id == results[next].id;
        if (shown) ++next;
        list_->item(i)->setHidden(!shown);
    }
}

QMenu* ClipboardPane::makeContextMenu(const ClipboardItem& item) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("clipboardRowMenu"));
    std::weak_ptr<ClipboardMonitor> weak = clipboard_;
    menu->addAction(QStringLiteral("Copy"), [weak, item] {
        if (auto monitor = weak.lock()) monitor->copyToPasteboard(item);
    });
    menu->addAction(item.isPinned ? QStringLiteral("Unpin") : QStringLiteral("Pin"), [weak, item] {
        if (auto monitor = weak.lock()) monitor->setPinned(!item.isPinned, item);
    });
    menu->addAction(QStringLiteral("Delete"), [weak, item] {
        if (auto monitor = weak.lock()) monitor->remove(item);
    });
    return menu;
}

void ClipboardPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    for (int i = 0; i < list_->count(); ++i) rowAt(i)->refreshAge();
    scheduleAgeRefresh();
}

void ClipboardPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (ageTimer_) ageTimer_->cancel();
    ageTimer_.reset();
}

void ClipboardPane::scheduleAgeRefresh() {
    if (ageTimer_) ageTimer_->cancel();
    // Ages are shown to the minute, so a minute's refresh keeps them current while on screen.
    ageTimer_ = platform::mainQueue().asyncAfter(std::chrono::minutes(1), [this] {
        for (int i = 0; i < list_->count(); ++i) rowAt(i)->refreshAge();
        scheduleAgeRefresh();
    });
}

void ClipboardSettingsPane::focusSearch() {
    // The user types at once: the sections still to come (the history's among them on a first
    // showing) are built now, so no key is typed before the search can take it.
    sections_.finish();
    if (auto* search = findChild<QLineEdit*>(QStringLiteral("search")); search && search->isVisibleTo(this))
        search->setFocus(Qt::OtherFocusReason);
}

ClipboardSettingsPane::ClipboardSettingsPane(std::shared_ptr<ClipboardMonitor> clipboard, QWidget* parent)
    : QWidget(parent), clipboard_(std::move(clipboard)) {
    setObjectName(QStringLiteral("clipboardSettingsPane"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The form follows the window's width; only its height scrolls.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* form = new QWidget(scroll);
    scroll->setWidget(form);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(14);

    auto* capture = Form::section(QString(), form);
    auto* captureRows = Form::sectionLayout(capture);
    enabled_ = new QCheckBox(QStringLiteral("Remember what I copy"), capture);
    enabled_->setObjectName(QStringLiteral("rememberToggle"));
    QObject::connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { clipboard_->setEnabled(on); });
    captureRows->addWidget(enabled_);
    auto* keepRow = new QHBoxLayout;
    keepLast_ = new QLabel(capture);
    keepLast_->setObjectName(QStringLiteral("keepLastLabel"));
    keepRow->addWidget(keepLast_);
    keepRow->addStretch(1);
    maximum_ = new QSpinBox(capture);
    maximum_->setObjectName(QStringLiteral("maximumItems"));
    maximum_->setRange(ClipboardPaneModel::minimumItems, ClipboardPaneModel::maximumItems);
    maximum_->setSingleStep(ClipboardPaneModel::itemsStep);
    // Only the arrows step; typed numbers would fall between the steps.
    maximum_->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    if (auto* field = maximum_->findChild<QLineEdit*>()) field->setReadOnly(true);
    QObject::connect(maximum_, &QSpinBox::valueChanged, this, [this](int value) {
        auto policy = clipboard_->policy();
        if (policy.maximumItems == value) return;
        policy.maximumItems = value;
        clipboard_->setPolicy(std::move(policy));
    });
    keepRow->addWidget(maximum_);
    captureRows->addLayout(keepRow);
    clearOnQuit_ = new QCheckBox(QStringLiteral("Forget everything when Pellory quits"), capture);
    clearOnQuit_->setObjectName(QStringLiteral("clearOnQuitToggle"));
    QObject::connect(clearOnQuit_, &QCheckBox::toggled, this, [this](bool on) {
        auto policy = clipboard_->policy();
        if (policy.clearOnQuit == on) return;
        policy.clearOnQuit = on;
        clipboard_->setPolicy(std::move(policy));
    });
    captureRows->addWidget(clearOnQuit_);
    layout->addWidget(capture);
    layout->addStretch(1);
    // The first section comes now, the others one a turn after, each shown as it comes, so no
    // turn of the main loop lays out the whole tab.
    const auto place = [form, layout](QWidget* section) {
        // Before the stretch that keeps the sections at the top.
        layout->insertWidget(layout->count() - 1, section);
        // A layout shows what is added to a visible form only on a later turn of Qt's loop.
        if (form->isVisible()) section->show();
    };
    sections_.add([form, place] {
        auto* privacy = Form::section(QStringLiteral("Privacy"), form);
        privacy->setObjectName(QStringLiteral("privacySection"));
        auto* privacyRows = Form::sectionLayout(privacy);
        auto* lockRow = new QHBoxLayout;
        lockRow->setSpacing(6);
        auto* lock = Form::symbolLabel("lock.fill", 14, privacy);
        lockRow->addWidget(lock, 0, Qt::AlignTop);
        auto* never = Form::label(QStringLiteral("Copies marked private by password managers are never recorded."),
                                  TextStyle::Style::callout, false, privacy);
        never->setObjectName(QStringLiteral("privateNeverRecorded"));
        lockRow->addWidget(never, 1);
        privacyRows->addLayout(lockRow);
        auto* exclusions = Form::caption(text(ClipboardPaneModel::exclusionsText(passwordManagerNames())), privacy);
        exclusions->setObjectName(QStringLiteral("exclusionsText"));
        privacyRows->addWidget(exclusions);
        auto* frontmost =
            Form::caption(QStringLiteral("Pellory knows which app a copy came from in an X11 session (the one "
                                         "that holds the clipboard) and on sway, KDE Plasma and GNOME with "
                                         "Pellory's extension (the one in front when you copied); on other "
                                         "Wayland desktops no app is excluded, and the markers alone keep a "
                                         "copy out."),
                          privacy);
        frontmost->setObjectName(QStringLiteral("frontmostAppText"));
        privacyRows->addWidget(frontmost);
        auto* stored = Form::caption(
            QStringLiteral("History is stored in your home folder, readable only by you. It is never sent "
                           "anywhere."),
            privacy);
        stored->setObjectName(QStringLiteral("storedText"));
        privacyRows->addWidget(stored);
        place(privacy);
    });
    sections_.add([this, form, place] {
        auto* historySection = Form::section(QStringLiteral("History"), form);
        historySection->setObjectName(QStringLiteral("historySection"));
        Form::sectionLayout(historySection)->addWidget(new ClipboardPane(clipboard_, historySection));
        place(historySection);
    });

    changed_ = clipboard_->changed.connect([this] { refresh(); });
    refresh();
}

void ClipboardSettingsPane::refresh() {
    const QSignalBlocker blockEnabled(enabled_);
    const QSignalBlocker blockMaximum(maximum_);
    const QSignalBlocker blockClear(clearOnQuit_);
    enabled_->setChecked(clipboard_->isEnabled());
    maximum_->setValue(clipboard_->policy().maximumItems);
    keepLast_->setText(text(ClipboardPaneModel::keepLastText(clipboard_->policy().maximumItems)));
    clearOnQuit_->setChecked(clipboard_->policy().clearOnQuit);
}

}  // namespace pellory

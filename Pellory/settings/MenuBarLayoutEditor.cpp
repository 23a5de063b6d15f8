#include "Pellory/settings/MenuBarLayoutEditor.h"

#include <QCheckBox>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/settings/MenuBarLayout.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory {

namespace MenuLayoutEditing {

std::optional<std::size_t> selectedIndex(const std::vector<MenuBarItem>& items,
                                         const std::optional<std::string>& selection) {
    if (!selection || items.empty()) return std::nullopt;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].id() == *selection) return i;
    return std::nullopt;
}

bool canMove(const std::vector<MenuBarItem>& items, const std::optional<std::string>& selection, int step) {
    const auto index = selectedIndex(items, selection);
    if (!index) return false;
    const auto target = static_cast<long long>(*index) + step;
    return target >= 0 && target < static_cast<long long>(items.size());
}

std::optional<std::vector<MenuBarItem>> moved(const std::vector<MenuBarItem>& items,
                                              const std::optional<std::string>& selection, int step) {
    if (!canMove(items, selection, step)) return std::nullopt;
    const std::size_t from = *selectedIndex(items, selection);
    const auto to = static_cast<std::size_t>(static_cast<long long>(from) + step);
    auto copy = items;
    const MenuBarItem item = copy[from];
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(from));
    copy.insert(copy.begin() + static_cast<std::ptrdiff_t>(to), item);
    return copy;
}

std::vector<MenuBarItem> movedOffsets(const std::vector<MenuBarItem>& items, const std::set<std::size_t>& offsets,
                                      std::size_t destination) {
    destination = std::min(destination, items.size());
    std::vector<MenuBarItem> moving, before, after;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (offsets.contains(i))
            moving.push_back(items[i]);
        else if (i < destination)
            before.push_back(items[i]);
        else
            after.push_back(items[i]);
    }
    before.insert(before.end(), moving.begin(), moving.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

int listHeight(std::size_t count, int rowHeight) { return static_cast<int>(count) * rowHeight + 12; }

double rowOpacity(const MenuBarItem& item) { return item.isEnabled ? 1.0 : 0.5; }

}  // namespace MenuLayoutEditing

namespace {

// One section: handle, switch, symbol, name and detail. Rows are refilled in place, so a switch
// is never deleted while it reports its own click.
class Row : public QWidget {
public:
    explicit Row(QWidget* parent) : QWidget(parent), effect_(new QGraphicsOpacityEffect(this)) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 2, 6, 2);
        layout->setSpacing(8);
        auto* handle = Form::symbolLabel("line.3.horizontal", 12, this);
        handle->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(handle);
        toggle = new QCheckBox(this);
        layout->addWidget(toggle);
        symbol_ = Form::symbolLabel("power", 16, this);
        symbol_->setFixedWidth(18);
        layout->addWidget(symbol_);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(1);
        name_ = new QLabel(this);
        detail_ = Form::label({}, TextStyle::Style::caption, true, this);
        detail_->setWordWrap(false);
        texts->addWidget(name_);
        texts->addWidget(detail_);
        layout->addLayout(texts, 1);
        effect_->setOpacity(1.0);
        setGraphicsEffect(effect_);
    }

    void fill(const MenuBarItem& item) {
        id = std::string(item.id());
        setObjectName(TextStyle::text("menu-item-" + id));
        toggle->setObjectName(TextStyle::text("menu-item-toggle-" + id));
        toggle->setAccessibleName(TextStyle::text(displayName(item.section)));
        {
            const QSignalBlocker blocker(toggle);
            toggle->setChecked(item.isEnabled);
        }
        Form::setSymbol(symbol_, systemImage(item.section), 16);
        name_->setText(TextStyle::text(displayName(item.section)));
        detail_->setText(TextStyle::text(detail(item.section)));
        effect_->setOpacity(MenuLayoutEditing::rowOpacity(item));
        setProperty("opacity", MenuLayoutEditing::rowOpacity(item));
    }

    std::string id;
    QCheckBox* toggle;

private:
    QGraphicsOpacityEffect* effect_;
    QLabel* symbol_;
    QLabel* name_;
    QLabel* detail_;
};

}  // namespace

class MenuBarLayoutEditor::List : public QListWidget {
public:
    List(MenuBarLayoutEditor* editor) : QListWidget(editor), editor_(editor) {
        setDragDropMode(QAbstractItemView::InternalMove);
        setDefaultDropAction(Qt::MoveAction);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setAlternatingRowColors(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

protected:
    void dropEvent(QDropEvent* event) override {
        if (event->source() != this) {
            event->ignore();
            return;
        }
        std::set<std::size_t> offsets;
        for (const auto& index : selectionModel()->selectedRows())
            offsets.insert(static_cast<std::size_t>(index.row()));
        const QModelIndex target = indexAt(event->position().toPoint());
        std::size_t destination = static_cast<std::size_t>(count());
        if (target.isValid()) {
            destination = static_cast<std::size_t>(target.row());
            if (dropIndicatorPosition() == QAbstractItemView::BelowItem) ++destination;
        }
        // The view must not move or remove rows itself: the layout is redrawn from the setting.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        if (!offsets.empty()) editor_->moveRows(offsets, destination);
    }

private:
    MenuBarLayoutEditor* editor_;
};

MenuBarLayoutEditor::MenuBarLayoutEditor(std::shared_ptr<AppSettings> settings, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)) {
    setObjectName("menu-layout-editor");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    list_ = new List(this);
    list_->setObjectName("menu-layout-list");
    column->addWidget(list_);

    auto* controls = new QHBoxLayout();
    auto* footnote = Form::label(MenuLayoutEditing::footnote, TextStyle::Style::caption, true, this);
    footnote->setObjectName("menu-layout-footnote");
    controls->addWidget(footnote, 1);
    moveUp_ = new QPushButton("Move Up", this);
    moveUp_->setObjectName("menu-layout-move-up");
    moveDown_ = new QPushButton("Move Down", this);
    moveDown_->setObjectName("menu-layout-move-down");
    reset_ = new QPushButton("Reset", this);
    reset_->setObjectName("menu-layout-reset");
    for (auto* button : {moveUp_, moveDown_, reset_}) {
        TextStyle::apply(button, TextStyle::Style::caption);
        controls->addWidget(button);
    }
    column->addLayout(controls);

    connect(moveUp_, &QPushButton::clicked, this, [this] { move(-1); });
    connect(moveDown_, &QPushButton::clicked, this, [this] { move(1); });
    connect(reset_, &QPushButton::clicked, this, [this] { reset(); });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        if (refreshing_) return;
        const auto selected = list_->selectedItems();
        if (selected.isEmpty())
            selection_.reset();
        else
            selection_ = selected.front()->data(Qt::UserRole).toString().toStdString();
        refresh();
    });
    connection_ = settings_->changed.connect([this](AppSettings::Setting setting) {
        if (setting == AppSettings::Setting::menuBarItems) refresh();
    });
    refresh();
}

MenuBarLayoutEditor::~MenuBarLayoutEditor() = default;

void MenuBarLayoutEditor::select(const std::optional<std::string>& id) {
    selection_ = id;
    refresh();
}

void MenuBarLayoutEditor::move(int step) {
    if (auto items = MenuLayoutEditing::moved(settings_->menuBarItems(), selection_, step))
        settings_->setMenuBarItems(std::move(*items));
}

void MenuBarLayoutEditor::reset() { settings_->setMenuBarItems(MenuBarLayout::default_()); }

void MenuBarLayoutEditor::moveRows(const std::set<std::size_t>& offsets, std::size_t destination) {
    settings_->mutateMenuBarItems(
        [&](std::vector<MenuBarItem>& items) { items = MenuLayoutEditing::movedOffsets(items, offsets, destination); });
}

void MenuBarLayoutEditor::setItemEnabled(std::size_t index, bool enabled) {
    settings_->mutateMenuBarItems([&](std::vector<MenuBarItem>& items) {
        if (index < items.size()) items[index].isEnabled = enabled;
    });
}

void MenuBarLayoutEditor::refresh() {
    refreshing_ = true;
    const auto& items = settings_->menuBarItems();
    while (list_->count() > static_cast<int>(items.size())) delete list_->takeItem(list_->count() - 1);
    while (list_->count() < static_cast<int>(items.size())) {
        auto* item = new QListWidgetItem(list_);
        item->setSizeHint(QSize(0, 40));
        auto* row = new Row(list_);
        list_->setItemWidget(item, row);
        connect(row->toggle, &QCheckBox::toggled, this, [this, row](bool on) {
            const auto& current = settings_->menuBarItems();
            for (std::size_t i = 0; i < current.size(); ++i)
                if (current[i].id() == row->id) return setItemEnabled(i, on);
        });
    }
    const auto selected = MenuLayoutEditing::selectedIndex(items, selection_);
    // 40 pixels a row, more when a larger font needs it.
    int rowHeight = 40;
    for (int i = 0; i < list_->count(); ++i) {
        auto* item = list_->item(i);
        const auto& entry = items[static_cast<std::size_t>(i)];
        item->setData(Qt::UserRole, TextStyle::text(entry.id()));
        auto* row = static_cast<Row*>(list_->itemWidget(item));
        row->fill(entry);
        // The view insets the row a little inside its item.
        rowHeight = std::max(rowHeight, row->sizeHint().height() + 4);
    }
    for (int i = 0; i < list_->count(); ++i) list_->item(i)->setSizeHint(QSize(0, rowHeight));
    if (selected)
        list_->setCurrentRow(static_cast<int>(*selected));
    else
        list_->clearSelection();
    list_->setFixedHeight(MenuLayoutEditing::listHeight(items.size(), rowHeight));
    moveUp_->setEnabled(MenuLayoutEditing::canMove(items, selection_, -1));
    moveDown_->setEnabled(MenuLayoutEditing::canMove(items, selection_, 1));
    refreshing_ = false;
}

}  // namespace pellory

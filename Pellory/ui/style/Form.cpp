#include "Pellory/ui/style/Form.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace pellory::Form {

namespace {

// A layout asks a wrapped label its height for the same few widths many times while a window
// settles, and each answer lays the whole text out again: the answers are kept per width until
// anything that shapes the text changes.
class WrappedLabel final : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override {
        Shape shape{text(),   textFormat(), font().key(), contentsMargins(),
                    margin(), indent(),     wordWrap(),   !pixmap().isNull()};
        if (shape != shape_) {
            shape_ = std::move(shape);
            heights_.clear();
        }
        for (const auto& [known, height] : heights_)
            if (known == width) return height;
        const int height = QLabel::heightForWidth(width);
        if (heights_.size() == maximumWidthsKept) heights_.erase(heights_.begin());
        heights_.emplace_back(width, height);
        return height;
    }

private:
    struct Shape {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        QString font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        bool wraps = false;
        bool hasPixmap = false;
        friend bool operator==(const Shape&, const Shape&) = default;
    };
    static constexpr std::size_t maximumWidthsKept = 8;
    mutable Shape shape_;
    mutable std::vector<std::pair<int, int>> heights_;
};

}  // namespace

QVBoxLayout* scrollingColumn(QWidget* pane) {
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    scroll->setWidget(content);
    return column;
}

QGroupBox* section(const QString& title, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(6);
    return box;
}

QVBoxLayout* sectionLayout(QGroupBox* section) { return static_cast<QVBoxLayout*>(section->layout()); }

QLabel* label(const QString& text, TextStyle::Style style, bool secondary, QWidget* parent) {
    auto* result = new WrappedLabel(text, parent);
    // Texts from the system (paths, help) must never be read as markup.
    result->setTextFormat(Qt::PlainText);
    TextStyle::apply(result, style);
    // A role rather than a fixed colour, so the text follows a change of appearance.
    if (secondary) result->setForegroundRole(QPalette::PlaceholderText);
    result->setWordWrap(true);
    // Wrapped text may be given more height than it needs; the spare room goes below it.
    result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return result;
}

QLabel* caption(const QString& text, QWidget* parent) { return label(text, TextStyle::Style::callout, true, parent); }

void setSymbol(QLabel* label, std::string_view symbol, int size) {
    label->setProperty("symbol", TextStyle::text(symbol));
    TextStyle::showSymbol(label, symbol, size);
}

void setSymbol(QLabel* label, std::string_view symbol, int size, const QColor& tint) {
    label->setProperty("symbol", TextStyle::text(symbol));
    TextStyle::showSymbol(label, symbol, size, tint);
}

QLabel* symbolLabel(std::string_view symbol, int size, QWidget* parent) {
    auto* result = new QLabel(parent);
    result->setFixedSize(size, size);
    result->setAlignment(Qt::AlignCenter);
    setSymbol(result, symbol, size);
    return result;
}

Warning warning(const QString& text, TextStyle::Style style, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    constexpr std::string_view triangle = "exclamationmark.triangle.fill";
    auto* mark = symbolLabel(triangle, 14, box);
    setSymbol(mark, triangle, 14, TextStyle::orange());
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* line = label(text, style, false, box);
    TextStyle::setWarning(line);
    row->addWidget(line, 1);
    return {box, line};
}

RadioPicker::RadioPicker(const QString& title, QWidget* parent) : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(title, this);
    heading->setObjectName("picker-title");
    row->addWidget(heading, 0, Qt::AlignTop);
    options_ = new QVBoxLayout();
    options_->setSpacing(4);
    row->addLayout(options_, 1);
    group_->setExclusive(true);
    QObject::connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        if (chosen) chosen(id);
    });
}

QRadioButton* RadioPicker::addOption(int id, const QString& label, const QString& objectName) {
    auto* button = new QRadioButton(label, this);
    button->setObjectName(objectName);
    group_->addButton(button, id);
    options_->addWidget(button);
    return button;
}

void RadioPicker::clearOptions() {
    for (auto* button : group_->buttons()) {
        // Later, so that a button may go while it reports its own click.
        group_->removeButton(button);
        options_->removeWidget(button);
        button->hide();
        button->deleteLater();
    }
}

void RadioPicker::setChecked(int id) {
    if (auto* button = group_->button(id)) {
        const QSignalBlocker blocker(group_);
        button->setChecked(true);
    }
}

int RadioPicker::checkedId() const { return group_->checkedId(); }

std::vector<int> RadioPicker::optionIds() const {
    std::vector<int> ids;
    for (int i = 0; i < options_->count(); ++i)
        if (auto* button = qobject_cast<QRadioButton*>(options_->itemAt(i)->widget()))
            ids.push_back(group_->id(button));
    return ids;
}

}  // namespace pellory::Form

#include "Pellory/settings/SettingsForm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Pellory/ui/Symbols.h"

namespace pellory::SettingsForm {

namespace {

// Relative to the application font, in the proportions of the platform's text styles.
double scale(TextStyle style) {
    switch (style) {
    case TextStyle::body: return 1.0;
    case TextStyle::callout: return 12.0 / 13.0;
    case TextStyle::caption: return 10.0 / 13.0;
    case TextStyle::headline: return 1.0;
    case TextStyle::title2: return 17.0 / 13.0;
    }
    return 1.0;
}

}  // namespace

QGroupBox* section(const QString& title, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(6);
    return box;
}

QVBoxLayout* sectionLayout(QGroupBox* section) { return static_cast<QVBoxLayout*>(section->layout()); }

void setTextStyle(QWidget* widget, TextStyle style) {
    QFont font = widget->font();
    const double base = QApplication::font().pointSizeF();
    if (base > 0) font.setPointSizeF(base * scale(style));
    if (style == TextStyle::headline) font.setWeight(QFont::Bold);
    if (style == TextStyle::title2) font.setWeight(QFont::DemiBold);
    widget->setFont(font);
}

QLabel* label(const QString& text, TextStyle style, bool secondary, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    // Texts from the system (paths, help) must never be read as markup.
    result->setTextFormat(Qt::PlainText);
    setTextStyle(result, style);
    // A role rather than a fixed colour, so the text follows a change of appearance.
    if (secondary) result->setForegroundRole(QPalette::PlaceholderText);
    result->setWordWrap(true);
    // Wrapped text may be given more height than it needs; the spare room goes below it.
    result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return result;
}

QLabel* caption(const QString& text, QWidget* parent) { return label(text, TextStyle::callout, true, parent); }

void setSymbol(QLabel* label, std::string_view symbol, int size) {
    label->setProperty("symbol", text(symbol));
    label->setPixmap(Symbols::icon(symbol).pixmap(size, size));
}

void setSymbol(QLabel* label, std::string_view symbol, int size, const QColor& tint) {
    label->setProperty("symbol", text(symbol));
    const qreal ratio = label->devicePixelRatioF();
    QPixmap pixmap = Symbols::icon(symbol).pixmap(QSize(size, size), ratio);
    if (!pixmap.isNull()) {
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tint);
    }
    label->setPixmap(pixmap);
}

QColor green() { return {52, 199, 89}; }
QColor orange() { return {255, 149, 0}; }
QColor accent() { return QApplication::palette().color(QPalette::Highlight); }

QLabel* symbolLabel(std::string_view symbol, int size, QWidget* parent) {
    auto* result = new QLabel(parent);
    result->setFixedSize(size, size);
    result->setAlignment(Qt::AlignCenter);
    setSymbol(result, symbol, size);
    return result;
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
        if (auto* button = qobject_cast<QRadioButton*>(options_->itemAt(i)->widget())) ids.push_back(group_->id(button));
    return ids;
}

}  // namespace pellory::SettingsForm

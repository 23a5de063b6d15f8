#include "Pellory/controls/MaskedField.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFrame>
#include <utility>

#include "VaultKit/Masking.h"

namespace pellory {

namespace {

// QLineEdit's own inset of the text inside its contents rectangle.
constexpr int textInset = 2;

}  // namespace

MaskedField::MaskedField(Binding<QString> text, std::optional<QString> placeholder, Format format, QWidget* parent)
    : QLineEdit(parent), text_(std::move(text)), placeholder_(std::move(placeholder)), format_(format) {
    setText(text_.get());
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    setAutoFillBackground(false);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFont(QApplication::font());
    setPlaceholderText(placeholder_.value_or(QString()));
    // textEdited, not textChanged: only the user's edits are rewritten and written back.
    QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString& value) { textWasEdited(value); });
}

void MaskedField::updateView(Binding<QString> text, std::optional<QString> placeholder) {
    text_ = std::move(text);
    placeholder_ = std::move(placeholder);
    const QString value = text_.get();
    if (this->text() != value) setText(value);
    setPlaceholderText(placeholder_.value_or(QString()));
}

void MaskedField::refresh() { updateView(text_, placeholder_); }

void MaskedField::textWasEdited(const QString& value) {
    // The vault's own rewrite, so a typed expiry looks as the vault stores it.
    const QString formatted =
        format_ == Format::expiry ? QString::fromStdString(Masking::formatExpiry(value.toStdString())) : value;
    if (formatted != value) {
        setText(formatted);
        if (hasFocus()) setCursorPosition(static_cast<int>(formatted.size()));
    }
    text_.set(formatted);
}

void MaskedField::paintEvent(QPaintEvent* event) {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect area = style()
                           ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                           .marginsRemoved(textMargins())
                           .adjusted(textInset, 0, -textInset, 0);
    const QString value = text();
    if (hasFocus() || value.isEmpty() || fontMetrics().horizontalAdvance(value) <= area.width()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(area, static_cast<int>(alignment()),
                     fontMetrics().elidedText(value, Qt::ElideRight, area.width()));
}

}  // namespace pellory

#include "Pellory/everyday/NotepadView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "NotepadKit/Notepad.h"
#include "Pellory/ui/panels/Toast.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/pasteboard/Pasteboard.h"

namespace pellory {
namespace {

constexpr double cornerRadius = 10;

}  // namespace

NotepadView::NotepadView(std::shared_ptr<Notepad> notepad, bool isUnderMenuBar, Toast& toast, QWidget* parent)
    : QWidget(parent), notepad_(std::move(notepad)), isUnderMenuBar_(isUnderMenuBar), toast_(toast) {
    setObjectName(QStringLiteral("notepadView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("noteEditor"));
    editor_->setFrameShape(QFrame::NoFrame);
    QFont font = editor_->font();
    font.setPixelSize(13);
    editor_->setFont(font);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    editor_->setPlainText(TextStyle::text(Notepad::displayed(notepad_->text())));
    shown_ = editorText();
    // Only what the edit touched changes in the note: its other line breaks and spaces keep their bytes.
    QObject::connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        std::string after = editorText();
        std::string edited = Notepad::applyingEdit(notepad_->text(), shown_, after);
        shown_ = std::move(after);
        notepad_->setText(std::move(edited));
    });
    auto* inset = new QVBoxLayout;
    inset->setContentsMargins(8, 8, 8, 8);
    inset->addWidget(editor_);
    layout->addLayout(inset, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(10, 6, 10, 6);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("noteStatus"));
    status_->setTextFormat(Qt::PlainText);
    TextStyle::apply(status_, TextStyle::Style::caption);
    TextStyle::setSecondary(status_, true);
    footer->addWidget(status_);
    footer->addStretch(1);
    copyAll_ = new QPushButton(QStringLiteral("Copy All"), this);
    copyAll_->setObjectName(QStringLiteral("copyAll"));
    QObject::connect(copyAll_, &QPushButton::clicked, this, [this] { copyAll(); });
    footer->addWidget(copyAll_);
    layout->addLayout(footer);

    changed_ = notepad_->changed.connect([this] { refresh(); });
    refresh();
}

std::string NotepadView::statusText(bool isEmpty, std::size_t wordCount) {
    if (isEmpty) return "Saved as you type";
    return std::to_string(wordCount) + " words · saved as you type";
}

void NotepadView::copyAll() {
    platform::pasteboard()->setString(notepad_->text(), false);
    toast_.show("Note copied", Toast::Kind::done);
}

void NotepadView::refresh() {
    // Text put in from elsewhere (a passage added from the menu) reaches the editor; typing
    // that the note already holds does not, so the cursor stays where it is.
    const std::string text = Notepad::displayed(notepad_->text());
    if (shown_ != text) {
        const QSignalBlocker block(editor_);
        editor_->setPlainText(TextStyle::text(text));
        editor_->moveCursor(QTextCursor::End);
        shown_ = editorText();
    }
    status_->setText(TextStyle::text(statusText(notepad_->isEmpty(), notepad_->wordCount())));
    copyAll_->setEnabled(!notepad_->isEmpty());
}

std::string NotepadView::editorText() const {
    QString text = editor_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text.toStdString();
}

void NotepadView::paintEvent(QPaintEvent* event) {
    if (!isUnderMenuBar_) return QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF bounds = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    shape.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(shape, palette().window());
    painter.setPen(QPen(palette().color(QPalette::Mid), 0.5));
    painter.drawPath(shape);
}

}  // namespace pellory

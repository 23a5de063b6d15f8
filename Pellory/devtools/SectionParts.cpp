#include "Pellory/devtools/SectionParts.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Pellory/ui/panels/Toast.h"
#include "Pellory/ui/style/Form.h"

namespace pellory::devtools {

void showToast(Toast* toast, const ToastText& text) {
    if (!toast) return;
    toast->show(text.message, text.warning ? Toast::Kind::warning : Toast::Kind::done, text.detail);
}

QLabel* text(std::string_view line, TextStyle::Style style, bool secondary, QWidget* parent, const char* name) {
    auto* label = Form::label(qs(line), style, secondary, parent);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLabel* mono(std::string_view line, TextStyle::Style style, bool secondary, QWidget* parent, const char* name) {
    auto* label = text(line, style, secondary, parent, name);
    QFont font = label->font();
    font.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    font.setStyleHint(QFont::Monospace);
    label->setFont(font);
    TextStyle::apply(label, style);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QProgressBar* spinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("spinner"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(40, 8);
    return bar;
}

QPushButton* button(std::string_view title, const char* name, QWidget* parent, std::function<void()> action) {
    auto* push = new QPushButton(qs(title), parent);
    push->setObjectName(QString::fromLatin1(name));
    QObject::connect(push, &QPushButton::clicked, push, [action = std::move(action)] { action(); });
    return push;
}

QPushButton* link(std::string_view title, const char* name, QWidget* parent, std::function<void()> action) {
    auto* push = button(title, name, parent, std::move(action));
    push->setFlat(true);
    return push;
}

QHBoxLayout* line(QWidget* box, int spacing) {
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) row->setSpacing(spacing);
    return row;
}

QWidget* labelled(std::string_view title, QLabel* value, QWidget* parent, const char* name) {
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromLatin1(name));
    auto* row = line(box, 12);
    auto* label = new QLabel(qs(title), box);
    label->setObjectName(QStringLiteral("title"));
    row->addWidget(label, 0, Qt::AlignTop);
    value->setParent(box);
    value->setObjectName(QStringLiteral("value"));
    value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    row->addWidget(value, 1);
    return box;
}

void clear(QBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (auto* inner = qobject_cast<QBoxLayout*>(item->layout())) {
            clear(inner);
        }
        delete item;
    }
}

QMessageBox* confirm(QWidget* section, std::string_view title, std::string_view message, std::string_view actionTitle,
                     bool destructive, std::function<void()> action, std::function<void()> dismissed) {
    auto* box = new QMessageBox(QMessageBox::Warning, qs(title), qs(title), QMessageBox::NoButton, section);
    box->setObjectName(QStringLiteral("confirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(qs(message));
    // Commands may hold "<" and ">": the message is never read as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* accept =
        box->addButton(qs(actionTitle), destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    accept->setObjectName(QStringLiteral("confirm"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, accept, action = std::move(action), dismissed = std::move(dismissed)](int) {
                         const bool chosen = box->clickedButton() == accept;
                         box->setObjectName(QString());
                         if (chosen && action) action();
                         if (dismissed) dismissed();
                     });
    box->open();
    return box;
}

Section::Section(std::string_view title, const char* name, QWidget* parent) : QGroupBox(parent) {
    setTitle(qs(title));
    setObjectName(QString::fromLatin1(name));
    column_ = new QVBoxLayout(this);
    column_->setSpacing(6);
    body_ = new QVBoxLayout();
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(6);
    column_->addLayout(body_);
}

void Section::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    if (!event->spontaneous()) appeared();
}

void Section::refresh() {
    clear(body_);
    build(body_);
    // Widgets added to a section already on screen show only when told to.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide)) child->show();
    column_->activate();
}

}  // namespace pellory::devtools

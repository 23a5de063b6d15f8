#include "Pellory/bindings/EditorSheet.h"

#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace pellory {

EditorSheet::EditorSheet(bool isNew, QSize size, QWidget* parent) : QDialog(parent), isNew_(isNew), designSize_(size) {
    setObjectName("editor-sheet");
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    setFixedSize(size);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    content_ = new QVBoxLayout();
    content_->setContentsMargins(20, 16, 20, 8);
    content_->setSpacing(12);
    stack->addLayout(content_, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName("cancel");
    cancel_->setAutoDefault(false);
    confirm_ = new QPushButton(isNew ? QStringLiteral("Add") : QStringLiteral("Save"), this);
    confirm_->setObjectName("confirm");
    confirm_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    stack->addLayout(buttons);

    // Escape reaches reject() through QDialog; a recorder that records takes the key first.
    QObject::connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(confirm_, &QPushButton::clicked, this, [this] {
        if (!confirm_->isEnabled()) return;
        if (onConfirm) onConfirm();
        accept();
    });
}

QFormLayout* EditorSheet::addSection(const QString& header) {
    auto* box = new QGroupBox(header, this);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft);
    content_->addWidget(box);
    sections_.push_back(form);
    return form;
}

bool EditorSheet::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        alignLabels();
        fitContent();
    }
    return QDialog::event(event);
}

void EditorSheet::alignLabels() {
    std::vector<QWidget*> labels;
    int widest = 0;
    for (const auto& section : sections_) {
        if (!section) continue;
        for (int row = 0; row < section->rowCount(); ++row) {
            QLayoutItem* item = section->itemAt(row, QFormLayout::LabelRole);
            if (!item || !item->widget()) continue;
            labels.push_back(item->widget());
            widest = std::max(widest, item->widget()->sizeHint().width());
        }
    }
    bool changed = false;
    for (QWidget* label : labels) {
        changed = changed || label->minimumWidth() != widest;
        label->setMinimumWidth(widest);
    }
    // Laid out again now, so the sheet's own layout that follows already sees the new widths.
    if (changed)
        for (const auto& section : sections_)
            if (section) section->activate();
}

void EditorSheet::fitContent() {
    QLayout* stack = layout();
    if (!stack) return;
    const int width = std::max(designSize_.width(), stack->totalMinimumSize().width());
    const int height =
        stack->hasHeightForWidth() ? stack->totalHeightForWidth(width) : stack->totalMinimumSize().height();
    const QSize wanted = designSize_.expandedTo(QSize(width, std::max(height, stack->totalMinimumSize().height())));
    if (wanted != size() || minimumSize() != wanted || maximumSize() != wanted) setFixedSize(wanted);
}

void EditorSheet::releaseContent() {
    while (QLayoutItem* item = content_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

}  // namespace pellory

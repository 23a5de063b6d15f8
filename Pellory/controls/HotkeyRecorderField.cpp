#include "Pellory/controls/HotkeyRecorderField.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "Pellory/controls/QtKeyTranslation.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory {

namespace {

constexpr int buttonWidth = 200;
constexpr int rowSpacing = 4;
constexpr int itemSpacing = 8;

}  // namespace

HotkeyRecorderField::Content HotkeyRecorderField::content(const std::optional<HotkeySpec>& spec, bool isRecording,
                                                          HotkeyValidation validation) {
    Content content;
    if (isRecording)
        content.buttonTitle = QStringLiteral("Press keys…");
    else if (spec)
        content.buttonTitle = QString::fromStdString(spec->displayString());
    else
        content.buttonTitle = QStringLiteral("Click to record");
    content.isTitleSecondary = isRecording;
    if (isRecording)
        if (auto text = message(validation)) content.message = TextStyle::text(*text);
    content.showsClear = spec.has_value();
    return content;
}

HotkeyRecorderField::HotkeyRecorderField(Binding<std::optional<HotkeySpec>> spec, HotkeyPurpose purpose,
                                         HotkeyRecording& recording, QWidget* parent)
    : QWidget(parent),
      spec_(std::move(spec)),
      recorder_(std::make_unique<HotkeyRecorder>(std::nullopt, purpose, recording)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(rowSpacing);

    auto* row = new QHBoxLayout;
    row->setSpacing(itemSpacing);
    button_ = new QPushButton(this);
    button_->setObjectName("recordButton");
    button_->setFixedWidth(buttonWidth);
    clear_ = new QPushButton(QStringLiteral("Clear"), this);
    clear_->setObjectName("clearButton");
    clear_->setFlat(true);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    row->addWidget(clear_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    column->setAlignment(row, Qt::AlignRight);

    message_ = new QLabel(this);
    message_->setObjectName("refusalMessage");
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    message_->setFont(TextStyle::font(TextStyle::Style::caption, font()));
    message_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    TextStyle::setWarning(message_);
    column->addWidget(message_);

    QObject::connect(button_, &QPushButton::clicked, this, [this] { toggleRecording(); });
    QObject::connect(clear_, &QPushButton::clicked, this, [this] { clearSpec(); });
    recorderChanged_ = recorder_->changed.connect([this] { refresh(); });
    refresh();
}

HotkeyRecorderField::~HotkeyRecorderField() {
    recorderChanged_ = {};
    recorder_->cancel();
    if (QWidget::keyboardGrabber() == this) releaseKeyboard();
}

void HotkeyRecorderField::refresh() {
    const auto shown = content(spec_.get(), recorder_->isRecording(), recorder_->validation());
    button_->setText(shown.buttonTitle);
    TextStyle::setSecondary(button_, shown.isTitleSecondary);
    message_->setText(shown.message.value_or(QString()));
    message_->setVisible(shown.message.has_value());
    clear_->setVisible(shown.showsClear);
    updateKeyboardGrab();
}

// While recording, every key comes here, so the window's own shortcuts stay quiet.
void HotkeyRecorderField::updateKeyboardGrab() {
    const bool wanted = recorder_->isRecording() && isVisible();
    if (wanted && QWidget::keyboardGrabber() != this)
        grabKeyboard();
    else if (!wanted && QWidget::keyboardGrabber() == this)
        releaseKeyboard();
}

void HotkeyRecorderField::toggleRecording() {
    if (recorder_->isRecording())
        recorder_->cancel();
    else
        recorder_->begin();
}

void HotkeyRecorderField::clearSpec() {
    spec_.set(std::nullopt);
    recorder_->clear();
    refresh();
}

bool HotkeyRecorderField::event(QEvent* event) {
    if (!recorder_->isRecording()) return QWidget::event(event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepting it claims the key for this widget instead of a shortcut.
        event->accept();
        return true;
    case QEvent::KeyPress: {
        const auto key = QtKeyTranslation::translate(*static_cast<QKeyEvent*>(event));
        switch (key.kind) {
        case QtKeyTranslation::TranslatedKey::Kind::key:
            recorder_->handleKeyDown(key.keyCode, key.modifierFlags);
            break;
        case QtKeyTranslation::TranslatedKey::Kind::modifier: recorder_->handleFlagsChanged(key.modifierFlags); break;
        case QtKeyTranslation::TranslatedKey::Kind::unknown: break;
        }
        event->accept();
        return true;
    }
    case QEvent::KeyRelease: event->accept(); return true;
    default: return QWidget::event(event);
    }
}

void HotkeyRecorderField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    recorder_->setOnCapture([this](const HotkeySpec& captured) {
        spec_.set(captured);
        refresh();
    });
    refresh();
}

void HotkeyRecorderField::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    recorder_->cancel();
    updateKeyboardGrab();
}

}  // namespace pellory

#include "Pellory/app/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace {

QByteArray bytes(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

QString mimeType(std::string_view type) { return QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size())); }

}  // namespace

struct QtPasteboard::Connection {
    QMetaObject::Connection handle;
};

QtPasteboard::QtPasteboard() : connection_(std::make_unique<Connection>()) {
    // Only the clipboard proper: the primary selection changes with every highlight.
    connection_->handle = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [this] {
        ++changeCount_;
        changed.emit();
    });
}

QtPasteboard::~QtPasteboard() { QObject::disconnect(connection_->handle); }

std::int64_t QtPasteboard::changeCount() { return changeCount_; }

std::optional<std::uint64_t> QtPasteboard::owner() {
    const auto workspace = platform::installedWorkspace();
    return workspace ? workspace->clipboardOwnerWindow() : std::nullopt;
}

std::vector<std::string> QtPasteboard::types() {
    std::vector<std::string> types;
    const QMimeData* contents = QGuiApplication::clipboard()->mimeData();
    if (contents == nullptr) return types;
    for (const QString& format : contents->formats()) types.push_back(format.toStdString());
    return types;
}

std::optional<std::string> QtPasteboard::data(std::string_view type) {
    const QMimeData* contents = QGuiApplication::clipboard()->mimeData();
    if (contents == nullptr || !contents->hasFormat(mimeType(type))) return std::nullopt;
    return contents->data(mimeType(type)).toStdString();
}

std::optional<std::string> QtPasteboard::string() {
    const QMimeData* contents = QGuiApplication::clipboard()->mimeData();
    if (contents == nullptr || !contents->hasText()) return std::nullopt;
    return contents->text().toStdString();
}

void QtPasteboard::setString(std::string_view text, bool concealed) {
    auto* contents = new QMimeData;
    contents->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (concealed) {
        contents->setData(mimeType(platform::PasteboardType::concealed), QByteArray());
        contents->setData(mimeType(platform::PasteboardType::passwordManagerHint),
                          bytes(platform::PasteboardType::passwordManagerSecret));
    }
    // The clipboard takes the contents over.
    QGuiApplication::clipboard()->setMimeData(contents);
}

}  // namespace pellory

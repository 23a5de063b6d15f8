#include "Pellory/app/QtPasteboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <mutex>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/pasteboard/ClipboardReader.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace {

QByteArray bytes(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

QString mimeType(std::string_view type) { return QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size())); }

bool onClipboardThread() {
    const auto* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

// The reader for a read off Qt's thread; none installed is said once.
std::shared_ptr<platform::ClipboardReader> backgroundReader() {
    auto reader = platform::installedClipboardReader();
    static std::once_flag told;
    if (!reader)
        std::call_once(told, [] {
            platform::Logger("com.veskor.pellory", "clipboard")
                .notice("The clipboard cannot be read in the background: no clipboard reader is installed.");
        });
    return reader;
}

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
    if (!onClipboardThread()) {
        const auto reader = backgroundReader();
        return reader ? reader->types() : std::vector<std::string>{};
    }
    std::vector<std::string> types;
    const QMimeData* contents = QGuiApplication::clipboard()->mimeData();
    if (contents == nullptr) return types;
    for (const QString& format : contents->formats()) types.push_back(format.toStdString());
    return types;
}

std::optional<std::string> QtPasteboard::data(std::string_view type) {
    if (!onClipboardThread()) {
        const auto reader = backgroundReader();
        return reader ? reader->data(type) : std::nullopt;
    }
    const QMimeData* contents = QGuiApplication::clipboard()->mimeData();
    if (contents == nullptr || !contents->hasFormat(mimeType(type))) return std::nullopt;
    return contents->data(mimeType(type)).toStdString();
}

std::optional<std::string> QtPasteboard::string() {
    if (!onClipboardThread()) {
        const auto reader = backgroundReader();
        return reader ? reader->text() : std::nullopt;
    }
    const QMimeData* contents = QGuiApplication::clipboard()->mimeData();
    if (contents == nullptr || !contents->hasText()) return std::nullopt;
    return contents->text().toStdString();
}

platform::TextReading QtPasteboard::readString() {
    if (!onClipboardThread()) {
        const auto reader = backgroundReader();
        return reader ? reader->readText() : platform::TextReading{};
    }
    return {string()};
}

void QtPasteboard::writeString(std::string_view text, bool concealed, Written written) {
    auto* contents = new QMimeData;
    contents->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (concealed) {
        contents->setData(mimeType(platform::PasteboardType::concealed), QByteArray());
        contents->setData(mimeType(platform::PasteboardType::passwordManagerHint),
                          bytes(platform::PasteboardType::passwordManagerSecret));
    }
    const std::int64_t before = changeCount_;
    // The clipboard takes the contents over.
    QGuiApplication::clipboard()->setMimeData(contents);
    if (!written) return;
    const std::int64_t after = changeCount_;
    platform::mainQueue().async([written = std::move(written), count = after != before
                                                                           ? std::optional<std::int64_t>(after)
                                                                           : std::nullopt] { written(count); });
}

}  // namespace pellory

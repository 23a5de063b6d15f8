// A window with a text field whose Qt connection is kept quiet as the program keeps it, for the
// tests that type into it and elsewhere on a real X server. Prints "ready <window id>" once the
// window is active, "following" once Qt's keyboard state is the server's again and "away" when it
// stopped following it, "text [<text>]" at each change of the field, and, for each client message
// with the mark below in its first word, "mark [<types>]": the types of the events that reached Qt
// since the last mark (an extension's as "<type>.<its own type>").
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Pellory/app/QtMainQueueDriver.h"
#include "Pellory/x11/QuietConnection.h"

namespace {

constexpr std::uint8_t clientMessage = 33;
constexpr std::uint8_t genericEvent = 35;
constexpr std::uint8_t firstExtensionEvent = 64;
constexpr std::uint32_t markWord = 0x6d61726b;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class EventTypes final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* bytes = static_cast<const unsigned char*>(message);
        const std::uint8_t kind = bytes[0] & 0x7f;
        std::uint32_t word = 0;
        std::memcpy(&word, bytes + 12, sizeof word);
        if (kind == clientMessage && word == markWord) {
            say("mark [" + seen_ + "]");
            seen_.clear();
            return true;
        }
        if (!seen_.empty()) seen_ += ' ';
        seen_ += std::to_string(kind);
        // An extension's events by their own type too: XInput 2's in the generic event's, XKB's
        // in the second byte.
        if (kind == genericEvent) {
            std::uint16_t extensionType = 0;
            std::memcpy(&extensionType, bytes + 8, sizeof extensionType);
            seen_ += "." + std::to_string(extensionType);
        } else if (kind >= firstExtensionEvent) {
            seen_ += "." + std::to_string(bytes[1]);
        }
        return false;
    }

private:
    std::string seen_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    pellory::installQtMainQueueDriver();
    EventTypes types;
    application.installNativeEventFilter(&types);
    pellory::x11::keepConnectionQuiet([](bool following) { say(following ? "following" : "away"); });

    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Typing test"));
    QObject::connect(&field, &QLineEdit::textChanged,
                     [](const QString& text) { say("text [" + text.toStdString() + "]"); });
    field.setGeometry(600, 400, 300, 60);
    field.show();
    field.activateWindow();

    // Readiness is checked on the event loop, so the window's activation has been handled.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!field.isActiveWindow()) {
            field.activateWindow();
            return;
        }
        poll.stop();
        say("ready " + std::to_string(field.winId()));
    });
    poll.start(20);
    return application.exec();
}

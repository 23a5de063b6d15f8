#include "Pellory/program/QtPlatformChoice.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "PlatformKit/foundation/Environment.h"

namespace pellory {

namespace {

struct StartWatch {
    QtMessageHandler previous = nullptr;
    std::string tried;
    std::vector<std::tuple<QtMsgType, std::string, std::string>> held;  // type, category, text
};
StartWatch startWatch;

void passOn(QtMsgType type, const char* category, const QString& text) {
    const QMessageLogContext context(nullptr, 0, nullptr, category);
    if (startWatch.previous)
        startWatch.previous(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

void watchMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && text.contains(QStringLiteral("no Qt platform plugin could be initialized"))) {
        std::fprintf(stderr, "%s\n", QtPlatformChoice::failedText(startWatch.tried).c_str());
        std::_Exit(1);
    }
    const std::string category = context.category ? context.category : "";
    if (type != QtFatalMsg && category.starts_with("qt.qpa")) {
        startWatch.held.emplace_back(type, category, text.toStdString());
        return;
    }
    passOn(type, context.category, text);
}

bool nonEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

// A platform plugin in any folder Qt looks in (QT_PLUGIN_PATH's, then its own).
bool pluginInstalled(const QString& pattern) {
    for (const auto& folder : QCoreApplication::libraryPaths())
        if (!QDir(folder + QStringLiteral("/platforms")).entryList({pattern}, QDir::Files).isEmpty()) return true;
    return false;
}

}  // namespace

QtPlatformChoice::Session QtPlatformChoice::current() {
    Session session{.requestedPlatform = platform::environmentVariable("QT_QPA_PLATFORM"),
                    .waylandDisplay = platform::environmentVariable("WAYLAND_DISPLAY"),
                    .display = platform::environmentVariable("DISPLAY"),
                    .runtimeFolder = platform::environmentVariable("XDG_RUNTIME_DIR")};
    if (nonEmpty(session.requestedPlatform)) return session;
    if (const auto socket = waylandSocket(session)) {
        std::error_code error;
        session.waylandSocketExists = std::filesystem::is_socket(*socket, error);
    }
    session.waylandPluginInstalled = pluginInstalled(QStringLiteral("libqwayland-*.so"));
    session.x11PluginInstalled = pluginInstalled(QStringLiteral("libqxcb.so"));
    return session;
}

std::optional<std::string> QtPlatformChoice::waylandSocket(const Session& session) {
    if (!nonEmpty(session.waylandDisplay)) return std::nullopt;
    if (session.waylandDisplay->front() == '/') return *session.waylandDisplay;
    if (!nonEmpty(session.runtimeFolder)) return std::nullopt;
    return *session.runtimeFolder + "/" + *session.waylandDisplay;
}

QtPlatformChoice QtPlatformChoice::of(const Session& session) {
    QtPlatformChoice choice;
    if (nonEmpty(session.requestedPlatform)) return choice;
    const bool wayland = nonEmpty(session.waylandDisplay);
    const bool x11 = nonEmpty(session.display);
    if (!wayland && !x11) {
        choice.problem_ =
            "Pellory needs a desktop session, but neither DISPLAY nor WAYLAND_DISPLAY is set. "
            "Start it from your desktop, or run a probe such as --diagnose.";
        return choice;
    }
    std::vector<std::string> platforms;
    std::vector<std::string> missing;
    if (wayland) {
        const auto socket = waylandSocket(session);
        if (!socket)
            missing.push_back(fmt::format("the Wayland display “{}” cannot be found, since XDG_RUNTIME_DIR is not set",
                                          *session.waylandDisplay));
        else if (!session.waylandSocketExists)
            missing.push_back(fmt::format("no Wayland compositor listens at {}", *socket));
        else if (!session.waylandPluginInstalled)
            missing.push_back("Qt's Wayland platform is not installed (Debian's package qt6-wayland)");
        else
            platforms.push_back("wayland");
    }
    if (x11) {
        if (session.x11PluginInstalled)
            platforms.push_back("xcb");
        else
            missing.push_back("Qt's X11 platform is not installed (Debian's package libqt6gui6)");
    } else if (platforms.empty()) {
        missing.push_back("no X server is offered beside it (DISPLAY is not set)");
    }
    if (!platforms.empty()) {
        for (const auto& name : platforms) choice.platforms_ += (choice.platforms_.empty() ? "" : ";") + name;
        return choice;
    }
    std::string reasons;
    for (std::size_t i = 0; i < missing.size(); ++i)
        reasons += (i == 0 ? "" : (i + 1 == missing.size() ? ", and " : ", ")) + missing[i];
    choice.problem_ = fmt::format(
        "Pellory cannot show its windows: {}. Start it inside your desktop session, install what is missing, or run a "
        "probe such as --diagnose.",
        reasons);
    return choice;
}

std::string QtPlatformChoice::failedText(const std::string& tried) {
    return fmt::format(
        "Pellory cannot show its windows: Qt could not start its platform for this session ({}); the display "
        "the session names did not answer. Start Pellory from your desktop, or run a probe such as --diagnose.",
        tried);
}

void QtPlatformChoice::watchStart(std::string tried) {
    startWatch.tried = std::move(tried);
    startWatch.previous = qInstallMessageHandler(watchMessage);
}

void QtPlatformChoice::endWatch() {
    qInstallMessageHandler(startWatch.previous);
    for (const auto& [type, category, text] : startWatch.held)
        passOn(type, category.c_str(), QString::fromStdString(text));
    startWatch.held.clear();
}

}  // namespace pellory

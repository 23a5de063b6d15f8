#pragma once
// Which of Qt's platforms the program starts on, decided before Qt is: a Wayland session gets
// Qt's Wayland platform (with X11 as a fallback when an X server is offered beside it), and when
// neither can start the program says in a sentence what is missing instead of Qt's abort.
#include <optional>
#include <string>

namespace pellory {

class QtPlatformChoice {
public:
    // What the session offers and what is installed.
    struct Session {
        std::optional<std::string> requestedPlatform;  // QT_QPA_PLATFORM
        std::optional<std::string> waylandDisplay;     // WAYLAND_DISPLAY
        std::optional<std::string> display;            // DISPLAY
        std::optional<std::string> runtimeFolder;      // XDG_RUNTIME_DIR
        bool waylandSocketExists = false;
        bool waylandPluginInstalled = false;
        bool x11PluginInstalled = false;
    };

    // The session of this process: its environment, the compositor's socket and Qt's plugins.
    static Session current();
    // Where the session's Wayland compositor listens, or nothing when it names none.
    static std::optional<std::string> waylandSocket(const Session& session);
    static QtPlatformChoice of(const Session& session);

    // Qt's platform list for "-platform" ("wayland;xcb"), empty when the user chose one
    // (QT_QPA_PLATFORM) or when nothing can start.
    const std::string& platforms() const { return platforms_; }
    // Why no platform can start, a complete sentence; empty when one can.
    const std::string& problem() const { return problem_; }
    bool canStart() const { return problem_.empty(); }

    // Said when Qt still found no platform that starts (an X server that does not answer).
    static std::string failedText(const std::string& tried);
    // Around the toolkit's start: Qt's own abort for want of a platform becomes failedText and
    // exit status 1; its platform warnings are held back and passed on once it started.
    static void watchStart(std::string tried);
    static void endWatch();

private:
    std::string platforms_;
    std::string problem_;
};

}  // namespace pellory

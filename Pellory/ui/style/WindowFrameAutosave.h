#pragma once
// A window's frame kept in the preferences store under an autosave name, where the platform keeps
// it for its own windows: the key "NSWindow Frame <name>", the text "x y width height" in y-up
// screen space. Main thread only.
#include <QString>
#include <memory>
#include <string>
#include <string_view>

class QWidget;

namespace pellory::platform {
class Defaults;
}

namespace pellory {

class WindowFrameAutosave {
public:
    // Moves and resizes come in bursts while the user drags; the frame is written once it settles.
    static constexpr double saveDelay = 0.5;

    static std::string defaultsKey(std::string_view name);

    // Gives `window` the autosave name: from now on its frame is saved once a move or resize
    // settles and whenever it hides; then the frame saved under the name is put back, its size
    // kept within the window's limits. True when that placed the window. False when nothing
    // readable was saved, or when the saved frame lies on a screen that is gone: then only its
    // size is kept and the position is the caller's to choose.
    static bool attach(QWidget* window, std::shared_ptr<platform::Defaults> defaults, const std::string& name);
    // The name given to `window` by attach(), or an empty text.
    static QString nameOf(const QWidget* window);
};

}  // namespace pellory

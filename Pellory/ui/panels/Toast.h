#pragma once
// The one confirmation channel: a click-through message under the tray icon that stays for a
// moment and fades. Main thread only.
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace pellory {

class Toast {
public:
    enum class Kind { done, warning };

    static Toast& shared();

    // Asked afresh at every show; lets everything through until the coordinator installs its gate.
    std::function<bool()> isEnabled = [] { return true; };

    void show(const std::string& message, Kind kind, const std::optional<std::string>& detail = std::nullopt);

    // What the panel holds now; nothing before the first toast.
    struct TestingView {
        bool visible = false;
        std::string message;
        std::optional<std::string> detail;
        Kind kind = Kind::done;
        const QWidget* window = nullptr;
    };
    std::optional<TestingView> viewForTesting() const;
    // Takes the panel off screen at once and drops its pending dismissal.
    void resetForTesting();

private:
    Toast() = default;
    void hide();

    struct Panel;
    // Made by the first toast that passes the gate and kept for the life of the process.
    Panel* panel_ = nullptr;
};

}  // namespace pellory

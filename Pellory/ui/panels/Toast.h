#pragma once
// The one confirmation channel: a click-through message under the tray icon that stays for a
// moment and fades. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace pellory {

class MenuBarIcon;

namespace ToastTexts {
// Said only once the clipboard took the copy; else the warning says it did not.
inline constexpr const char* copied = "Copied";
inline constexpr const char* notCopied = "Nothing was copied: the clipboard did not take it.";
}  // namespace ToastTexts

class Toast {
public:
    enum class Kind { done, warning };

    // Placed beside `icon`, which must outlive the toast. Needs the Qt application object from
    // the first show until the toast goes.
    explicit Toast(const MenuBarIcon& icon);
    ~Toast();
    Toast(const Toast&) = delete;
    Toast& operator=(const Toast&) = delete;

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

private:
    void hide();

    struct Panel;
    const MenuBarIcon& icon_;
    // Made by the first toast that passes the gate and kept for the life of the toast.
    std::unique_ptr<Panel> panel_;
};

}  // namespace pellory

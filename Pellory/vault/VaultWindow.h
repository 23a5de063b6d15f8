#pragma once
// What the program makes of the vault's views:
//
//   VaultWindow(VaultDependencies dependencies)
//   QWidget* makeVaultPane(VaultDependencies dependencies, std::function<void()> openVault,
//                          QWidget* parent = nullptr)
//
// Both take the same dependencies: the one Vault store, the settings, the clipboard, the owner
// prompt of the unlock shortcut, the selection bar's suspension and the preferences store for the
// window's frame. The pane's openVault shows the one window.
//
// The window, identifier "pellory-vault", is made once and kept for the life of the program;
// show() brings it forward. While it is open the selection bar is told to stand aside
// (onVisibilityChanged(true), and false on close); closing it raises the lock signal, on which the
// view locks the vault and forgets what it showed. No view seals or stores anything itself:
// every change goes through the Vault store. Main thread only.
//
// Typed passphrases are wiped from memory when the window closes and whenever a step with them
// fails. Linux has no way to keep a window out of screen captures, so none is claimed.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"
#include "VaultKit/Vault.h"

namespace pellory {

class AppSettings;
class VaultView;
namespace platform {
class Defaults;
class Pasteboard;
}  // namespace platform

// How the owner proves it is them before the unlock shortcut releases the passphrase.
struct VaultOwnerAuthentication {
    // The method's name ("your login password"), or the reason there is none.
    std::function<std::expected<std::string, std::string>()> availability;
    // Asks the owner, then unlocks with the kept passphrase; a dismissed prompt ends in
    // VaultError::Kind::cancelled.
    std::function<void(Vault::Completion)> unlockWithShortcut;
};

struct VaultDependencies {
    std::shared_ptr<Vault> vault;
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<platform::Pasteboard> pasteboard;
    VaultOwnerAuthentication owner;
    // True while the window is open; the selection bar is suspended meanwhile.
    std::function<void(bool)> onVisibilityChanged;
    // Where the window's frame is kept between runs; none keeps it for this run only.
    std::shared_ptr<platform::Defaults> defaults;
    // Brings the window to the user (the shell's presenter); none leaves it to Qt alone.
    std::function<void(QWidget&)> bringForward;
};

// Raised by one each time the vault window closes.
class VaultLockSignal {
public:
    std::int64_t generation() const { return generation_; }
    void setGeneration(std::int64_t value) {
        if (value == generation_) return;
        generation_ = value;
        changed.emit();
    }
    platform::Signal<> changed;

private:
    std::int64_t generation_ = 0;
};

class VaultWindow {
public:
    static constexpr const char* identifier = "pellory-vault";
    static constexpr QSize contentSize{720, 480};
    static constexpr QSize minimumSize{620, 380};

    explicit VaultWindow(VaultDependencies dependencies);
    ~VaultWindow();
    VaultWindow(const VaultWindow&) = delete;
    VaultWindow& operator=(const VaultWindow&) = delete;

    void show();
    // The window is closing (its close button, or the shell's Escape rule).
    void windowWillClose();

    // Null before the first show().
    QWidget* window() const { return window_; }
    VaultView* view() const { return view_; }
    VaultLockSignal& lock() { return lock_; }

private:
    VaultDependencies dependencies_;
    VaultLockSignal lock_;
    QPointer<QWidget> window_;
    VaultView* view_ = nullptr;
};

QWidget* makeVaultPane(VaultDependencies dependencies, std::function<void()> openVault, QWidget* parent = nullptr);

// Clears a typed secret's characters before letting go of them.
void wipeText(std::string& text);

}  // namespace pellory

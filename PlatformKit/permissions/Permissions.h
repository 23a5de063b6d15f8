#pragma once
// The two permissions that watching and posting input need, as the platform reports them, and
// the ways of asking the user for them.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pellory::platform {

enum class PermissionKind { accessibility, inputMonitoring };

// The platform's answer for listen-event (Input Monitoring) access.
enum class ListenEventAccess { granted, denied, unknown };

// How the input engines reach the keyboard, the mouse and other programs' windows on this session:
// the input devices themselves (/dev/input and /dev/uinput), the X server's own extensions, sway's
// IPC and bindings, KWin's scripts and global shortcuts, or Pellory's GNOME Shell extension. The
// permissions' texts follow it.
enum class InputRoute { inputDevices, x11, sway, kwin, gnomeShell };
inline constexpr std::array allInputRoutes{InputRoute::inputDevices, InputRoute::x11, InputRoute::sway,
                                           InputRoute::kwin, InputRoute::gnomeShell};

class Permissions {
public:
    virtual ~Permissions() = default;
    virtual bool isAccessibilityTrusted() = 0;
    // Shows the system's Accessibility prompt when the program is not trusted yet; the answer
    // arrives later, through isAccessibilityTrusted().
    virtual void promptForAccessibility() = 0;
    virtual ListenEventAccess checkListenEventAccess() = 0;
    // Asks for listen-event access; true when it is granted.
    virtual bool requestListenEventAccess() = 0;
    // What the user must change to grant the permission, as sentences the settings can show.
    virtual std::string helpText(PermissionKind kind) = 0;
    // Shows the place where the user grants the permission; false when nothing was shown.
    virtual bool openPrivacySettings(PermissionKind kind) = 0;
    virtual InputRoute inputRoute() { return InputRoute::inputDevices; }
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<Permissions> permissions();
void installPermissions(std::shared_ptr<Permissions> permissions);

// Scriptable from tests. Thread-safe.
class SimPermissions final : public Permissions {
public:
    SimPermissions();  // both granted, requests answer true, settings open

    bool isAccessibilityTrusted() override;
    void promptForAccessibility() override;
    ListenEventAccess checkListenEventAccess() override;
    bool requestListenEventAccess() override;
    std::string helpText(PermissionKind kind) override;
    bool openPrivacySettings(PermissionKind kind) override;
    InputRoute inputRoute() override;

    void setAccessibilityTrusted(bool trusted);
    void setInputRoute(InputRoute route);
    void setListenEventAccess(ListenEventAccess access);
    // What requestListenEventAccess() answers; the stored access does not change with it.
    void setRequestAnswer(bool granted);
    void setOpensSettings(bool opens);

    // Prompts actually shown: a trusted program gets none.
    int accessibilityPromptsShown() const;
    int accessibilityPromptCalls() const;
    int listenEventRequests() const;
    // Every openPrivacySettings call, in order, whether it showed something or not.
    std::vector<PermissionKind> settingsOpened() const;

private:
    mutable std::mutex mutex_;
    bool trusted_ = true;
    ListenEventAccess listenEventAccess_ = ListenEventAccess::granted;
    bool requestAnswer_ = true;
    bool opensSettings_ = true;
    InputRoute route_ = InputRoute::inputDevices;
    int promptsShown_ = 0;
    int promptCalls_ = 0;
    int requests_ = 0;
    std::vector<PermissionKind> opened_;
};

}  // namespace pellory::platform

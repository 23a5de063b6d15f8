#pragma once
// The selected keyboard layout on Linux, compiled by libxkbcommon from the XKB names in the
// environment (XKB_DEFAULT_*), else in the system keyboard configuration, else "us". The first
// layout of a list is the one whose legends are shown.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/keyboard/KeyboardLayout.h"
#include "PlatformKitLinux/keyboard/XkbLegends.h"

namespace pellory::platform {

class XkbKeyboardLayouts final : public KeyboardLayouts {
public:
    using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

    static constexpr const char* systemConfigurationFile = "/etc/default/keyboard";
    static EnvironmentLookup processEnvironment();

    // `configurationFile` holds shell-style XKBMODEL, XKBLAYOUT, XKBVARIANT and XKBOPTIONS lines.
    // `xkbIncludePaths`, when not empty, replaces libxkbcommon's search path for keyboard data.
    explicit XkbKeyboardLayouts(std::filesystem::path configurationFile = systemConfigurationFile,
                                EnvironmentLookup environment = processEnvironment(),
                                std::vector<std::filesystem::path> xkbIncludePaths = {});
    ~XkbKeyboardLayouts() override;
    XkbKeyboardLayouts(const XkbKeyboardLayouts&) = delete;
    XkbKeyboardLayouts& operator=(const XkbKeyboardLayouts&) = delete;

    // nullptr when the keyboard data is missing or does not know the configured layout.
    std::shared_ptr<const KeyboardLayout> currentLayout() override;
    // The whole keymap of the configured names, for a keyboard that types with it (a Wayland
    // virtual keyboard); nullptr as above.
    xkb::Keymap currentKeymap() const;
    // The configuration file's folder is watched from the first call on; handlers run on the
    // main thread once the new layout is ready.
    Connection observeChanges(std::function<void()> handler) override;

private:
    struct State;
    class Watcher;
    std::shared_ptr<State> state_;
    std::mutex watcherMutex_;
    bool watchStarted_ = false;
    std::unique_ptr<Watcher> watcher_;
};

// The backend the program installs at start on Linux.
std::shared_ptr<KeyboardLayouts> makeSystemKeyboardLayouts();

}  // namespace pellory::platform

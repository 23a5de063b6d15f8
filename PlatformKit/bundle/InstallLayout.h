#pragma once
// Where the program, its two system programs and what they read lie relative to one another.
// The build tree and an installed copy share it, so each finds the others from its own place:
//   <prefix>/bin/Pellory                          the program
//   <prefix>/libexec/pellory/<system program>     the fan helper and the network filter
//   <prefix>/share/pellory/                       Info.plist, DefaultMappings.json
//   <prefix>/lib/systemd/system/                  the system programs' units
#include <filesystem>
#include <string>
#include <string_view>

namespace pellory::platform {

class InstallLayout {
public:
    static constexpr std::string_view programFolder = "bin";
    static constexpr std::string_view systemProgramFolder = "libexec/pellory";
    static constexpr std::string_view dataFolderName = "share/pellory";
    static constexpr std::string_view unitFolderName = "lib/systemd/system";
    static constexpr std::string_view programName = "Pellory";

    explicit InstallLayout(std::filesystem::path prefix) : prefix_(std::move(prefix)) {}
    // The layout of the program whose executable lies in `folder` (<prefix>/bin).
    static InstallLayout ofProgramIn(const std::filesystem::path& folder);
    // The layout of a system program whose executable lies in `folder` (<prefix>/libexec/pellory).
    static InstallLayout ofSystemProgramIn(const std::filesystem::path& folder);
    // The running program's own, whichever of the two it is.
    static InstallLayout current();

    // Whether `folder` lies in /usr or /opt, where only an administrator installs: the only copies
    // whose system programs are run as root. Checked before the password is asked for.
    static bool isAdministratorsFolder(const std::filesystem::path& folder);
    // Why `systemProgram` ("network filter", "fan helper") is not installed from elsewhere.
    static std::string administratorsFolderRefusal(std::string_view systemProgram);

    const std::filesystem::path& prefix() const { return prefix_; }
    std::filesystem::path program() const;
    std::filesystem::path systemProgram(std::string_view name) const;
    std::filesystem::path dataFolder() const;
    std::filesystem::path unitFolder() const;

private:
    std::filesystem::path prefix_;
};

}  // namespace pellory::platform

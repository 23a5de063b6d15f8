#pragma once
// A fresh HOME, XDG_DATA_HOME and XDG_CONFIG_HOME for one test; the previous values and
// the folder's removal come back when it goes out of scope.
#include <filesystem>
#include <optional>
#include <string>

namespace pellory::platform::testing {

class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& path() const { return root_; }

private:
    std::filesystem::path root_;
    std::optional<std::string> home_, dataHome_, configHome_;
};

}  // namespace pellory::platform::testing

namespace pellory::platform::testing {

// Writes a fixture file as given (creating its folder), bypassing the atomic writer on purpose.
void writeFixtureFile(const std::filesystem::path& path, const std::string& bytes);
// The file's text, or "<missing>" when it cannot be read.
std::string readFixtureFile(const std::filesystem::path& path);

}  // namespace pellory::platform::testing

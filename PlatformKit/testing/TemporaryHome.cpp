#include "PlatformKit/testing/TemporaryHome.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "PlatformKit/files/FileWriter.h"

namespace pellory::platform::testing {
namespace {

std::optional<std::string> environment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

TemporaryHome::TemporaryHome()
    : home_(environment("HOME")), dataHome_(environment("XDG_DATA_HOME")), configHome_(environment("XDG_CONFIG_HOME")) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellory-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
    // Saves still queued for this home land before it goes, not in a folder made again after.
    files::flushWrites();
    restore("HOME", home_);
    restore("XDG_DATA_HOME", dataHome_);
    restore("XDG_CONFIG_HOME", configHome_);
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
}

}  // namespace pellory::platform::testing

namespace pellory::platform::testing {

void writeFixtureFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFixtureFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace pellory::platform::testing

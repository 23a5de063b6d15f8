#pragma once
// Sets environment variables for one test (nothing: unset); every variable it touched gets its
// previous value back when it goes out of scope.
#include <map>
#include <optional>
#include <string>

namespace pellory::platform::testing {

class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values = {});
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> previous_;
};

}  // namespace pellory::platform::testing

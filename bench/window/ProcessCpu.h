#pragma once
// What the benchmarks that run programs of their own read of them in /proc: a child by its name
// and a process's CPU time.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace pellory::bench {

// The CPU time of a process and of its children it has reaped (/proc/<pid>/stat), in seconds.
inline double processTreeCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // After the name: state is field 3, utime 14, stime 15, cutime 16, cstime 17 (1-based).
    if (fields.size() < 15) return 0;
    double ticks = 0;
    for (std::size_t i = 11; i <= 14; ++i) ticks += std::strtod(fields[i].c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A child process of this one by its name (the X server or compositor a session started, say).
inline std::optional<pid_t> childNamed(const std::string& name) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) {
            std::string comm;
            std::ifstream("/proc/" + std::to_string(child) + "/comm") >> comm;
            if (comm == name) return child;
        }
    }
    return std::nullopt;
}

}  // namespace pellory::bench

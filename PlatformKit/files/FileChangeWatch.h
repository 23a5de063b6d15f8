#pragma once
// Tells the main thread when one file was written, replaced or removed. Its folder is watched with
// inotify on a thread of its own, so a save by rename is seen as well as a write in place, and a
// file made later is seen once it is written; the folder itself must exist when the watch starts.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace pellory::platform {

class FileChangeWatch {
public:
    // Nothing, with the reason logged, where the folder cannot be watched. `changed` runs on the
    // main queue, never after the watch went; changes close together may come as one call.
    static std::unique_ptr<FileChangeWatch> start(const std::filesystem::path& file, std::string label,
                                                  std::function<void()> changed);
    ~FileChangeWatch();
    FileChangeWatch(const FileChangeWatch&) = delete;
    FileChangeWatch& operator=(const FileChangeWatch&) = delete;

private:
    struct State;
    explicit FileChangeWatch(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform

#include "PlatformKit/files/FileChangeWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/log/Log.h"

namespace pellory::platform {

namespace {

const Logger& fileChangeWatchLog() {
    static const Logger logger("com.veskor.pellory", "core");
    return logger;
}

}  // namespace

struct FileChangeWatch::State {
    std::function<void()> changed;  // main thread only
    std::string fileName;
    int fd = -1;
    std::shared_ptr<RunLoop> loop;
    Connection source;

    // True when an event names the file, or events were lost. Loop thread.
    bool drain() const {
        bool relevant = false;
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            const auto got = ::read(fd, buffer.data(), buffer.size());
            if (got <= 0) break;
            for (std::size_t offset = 0; offset + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + offset, sizeof event);
                const char* name = buffer.data() + offset + sizeof(inotify_event);
                if ((event.mask & IN_Q_OVERFLOW) || (event.len > 0 && fileName == name)) relevant = true;
                offset += sizeof(inotify_event) + event.len;
            }
        }
        return relevant;
    }
};

std::unique_ptr<FileChangeWatch> FileChangeWatch::start(const std::filesystem::path& file, std::string label,
                                                        std::function<void()> changed) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        fileChangeWatchLog().error("Changes to {public} cannot be watched: {public}.", file.string(),
                                   std::strerror(errno));
        return nullptr;
    }
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    if (::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0) {
        const int error = errno;
        ::close(fd);
        fileChangeWatchLog().info("Changes to {public} cannot be watched: {public}.", file.string(),
                                  std::strerror(error));
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->changed = std::move(changed);
    state->fileName = file.filename().string();
    state->fd = fd;
    state->loop = RunLoop::spawn(std::move(label));
    std::weak_ptr<State> weak = state;
    state->source = state->loop->addFileDescriptorSource(fd, [raw = state.get(), weak] {
        if (!raw->drain()) return;
        mainQueue().async([weak] {
            if (auto held = weak.lock()) held->changed();
        });
    });
    return std::unique_ptr<FileChangeWatch>(new FileChangeWatch(std::move(state)));
}

FileChangeWatch::FileChangeWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}

FileChangeWatch::~FileChangeWatch() {
    // Stopping joins the loop thread, so no callback still reads the descriptor.
    state_->source.disconnect();
    state_->loop->stop();
    ::close(state_->fd);
}

}  // namespace pellory::platform

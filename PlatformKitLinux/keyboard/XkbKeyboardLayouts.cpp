#include "PlatformKitLinux/keyboard/XkbKeyboardLayouts.h"

#include <sys/inotify.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>
#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/keyboard/XkbLegends.h"

namespace pellory::platform {

namespace {

const Logger& xkbLayoutsLog() {
    static const Logger logger("com.veskor.pellory", "core");
    return logger;
}

// Empty fields take libxkbcommon's defaults; `options` empty means none.
struct XkbNames {
    std::string rules;
    std::string model;
    std::string layout;
    std::string variant;
    std::string options;

    friend bool operator==(const XkbNames&, const XkbNames&) = default;

    std::string layoutDescription() const { return variant.empty() ? layout : layout + "(" + variant + ")"; }
};

// Shell-style KEY="value" lines, as the Debian keyboard configuration writes them.
std::map<std::string, std::string> readConfiguration(const std::filesystem::path& path) {
    constexpr std::size_t maximumLength = 64 * 1024;  // a keyboard configuration is a few lines
    std::map<std::string, std::string> values;
    std::ifstream file(path);
    std::string line;
    std::size_t total = 0;
    while (std::getline(file, line) && total < maximumLength) {
        total += line.size() + 1;
        std::string_view rest = line;
        auto skipBlanks = [&rest] {
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        };
        skipBlanks();
        if (rest.starts_with("export ")) {
            rest.remove_prefix(7);
            skipBlanks();
        }
        const auto equals = rest.find('=');
        if (rest.empty() || rest.front() == '#' || equals == std::string_view::npos || equals == 0) continue;
        const std::string key(rest.substr(0, equals));
        if (key.find_first_of(" \t") != std::string::npos) continue;
        rest.remove_prefix(equals + 1);

        std::string value;
        bool closed = true;
        while (!rest.empty()) {
            const char c = rest.front();
            if (c == '"') {
                closed = false;
                rest.remove_prefix(1);
                while (!rest.empty()) {
                    const char q = rest.front();
                    rest.remove_prefix(1);
                    if (q == '"') {
                        closed = true;
                        break;
                    }
                    if (q == '\\' && !rest.empty() &&
                        std::string_view("\"\\$`").find(rest.front()) != std::string_view::npos) {
                        value += rest.front();
                        rest.remove_prefix(1);
                    } else {
                        value += q;
                    }
                }
            } else if (c == '\'') {
                rest.remove_prefix(1);
                const auto end = rest.find('\'');
                closed = end != std::string_view::npos;
                value += rest.substr(0, end);
                rest.remove_prefix(closed ? end + 1 : rest.size());
            } else if (c == ' ' || c == '\t' || c == '#' || c == ';') {
                break;
            } else {
                value += c;
                rest.remove_prefix(1);
            }
        }
        if (closed) values[key] = std::move(value);
    }
    return values;
}

XkbNames resolveNames(const std::filesystem::path& configurationFile,
                      const XkbKeyboardLayouts::EnvironmentLookup& environment) {
    auto fromEnvironment = [&](const char* name) -> std::string {
        auto value = environment ? environment(name) : std::nullopt;
        return value.value_or("");
    };
    const auto file = readConfiguration(configurationFile);
    auto fromFile = [&](const char* name) -> std::string {
        auto it = file.find(name);
        return it == file.end() ? std::string() : it->second;
    };
    auto first = [](std::string a, std::string b) { return a.empty() ? b : a; };

    XkbNames names;
    names.rules = fromEnvironment("XKB_DEFAULT_RULES");
    names.model = first(fromEnvironment("XKB_DEFAULT_MODEL"), fromFile("XKBMODEL"));
    names.options = first(fromEnvironment("XKB_DEFAULT_OPTIONS"), fromFile("XKBOPTIONS"));
    // A variant belongs to the layout list it was written for, so both come from one source.
    if (auto layout = fromEnvironment("XKB_DEFAULT_LAYOUT"); !layout.empty()) {
        names.layout = std::move(layout);
        names.variant = fromEnvironment("XKB_DEFAULT_VARIANT");
    } else if (auto layout = fromFile("XKBLAYOUT"); !layout.empty()) {
        names.layout = std::move(layout);
        names.variant = fromFile("XKBVARIANT");
    } else {
        names.layout = "us";
    }
    return names;
}

xkb::Keymap compileKeymap(const XkbNames& names, const std::vector<std::filesystem::path>& includePaths) {
    // A context per compilation: contexts are not thread-safe and this one is cheap.
    auto flags = XKB_CONTEXT_NO_ENVIRONMENT_NAMES;
    if (!includePaths.empty()) flags = static_cast<xkb_context_flags>(flags | XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    xkb::Context context(xkb_context_new(flags));
    if (!context) return nullptr;
    xkb::forwardLog(context.get());
    for (const auto& path : includePaths) xkb_context_include_path_append(context.get(), path.c_str());

    auto field = [](const std::string& value) { return value.empty() ? nullptr : value.c_str(); };
    const xkb_rule_names ruleNames{field(names.rules), field(names.model), names.layout.c_str(), names.variant.c_str(),
                                   names.options.c_str()};
    return xkb::Keymap(xkb_keymap_new_from_names(context.get(), &ruleNames, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

std::shared_ptr<const KeyboardLayout> compile(const XkbNames& names,
                                              const std::vector<std::filesystem::path>& includePaths) {
    const auto keymap = compileKeymap(names, includePaths);
    if (!keymap) return nullptr;
    return xkb::legends(keymap.get(), 0);
}

}  // namespace

struct XkbKeyboardLayouts::State {
    std::filesystem::path configurationFile;
    EnvironmentLookup environment;
    std::vector<std::filesystem::path> includePaths;
    Signal<> changed;

    std::mutex mutex;
    std::optional<XkbNames> loadedNames;
    std::shared_ptr<const KeyboardLayout> loadedLayout;
    std::optional<XkbNames> lastFailure;

    XkbNames currentNames() const { return resolveNames(configurationFile, environment); }

    // Compiles only when the names changed since the last load.
    std::shared_ptr<const KeyboardLayout> layoutFor(const XkbNames& names) {
        {
            std::lock_guard lock(mutex);
            if (loadedNames == names) return loadedLayout;
        }
        auto layout = compile(names, includePaths);
        bool logFailure = false;
        {
            std::lock_guard lock(mutex);
            loadedNames = names;
            loadedLayout = layout;
            if (layout) {
                lastFailure.reset();
            } else if (lastFailure != names) {
                lastFailure = names;
                logFailure = true;
            }
        }
        if (logFailure)
            xkbLayoutsLog().error(
                "The keyboard layout \"{public}\" could not be loaded from the XKB data; key names fall "
                "back to the US layout.",
                names.layoutDescription());
        return layout;
    }
};

// Watches the configuration file's folder on its own thread and, when the configured names
// change, loads the new layout there before telling the main thread.
class XkbKeyboardLayouts::Watcher {
public:
    static std::unique_ptr<Watcher> start(std::shared_ptr<State> state) {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) {
            xkbLayoutsLog().error("Keyboard layout changes cannot be watched: {public}.", std::strerror(errno));
            return nullptr;
        }
        auto folder = state->configurationFile.parent_path();
        if (folder.empty()) folder = ".";
        if (::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0) {
            const int error = errno;
            ::close(fd);
            xkbLayoutsLog().error("Keyboard layout changes cannot be watched in {public}: {public}.", folder.string(),
                                  std::strerror(error));
            return nullptr;
        }
        return std::unique_ptr<Watcher>(new Watcher(std::move(state), fd));
    }

    ~Watcher() {
        // Stopping joins the loop thread, so no callback still reads the descriptor.
        source_.disconnect();
        loop_->stop();
        ::close(fd_);
    }

private:
    Watcher(std::shared_ptr<State> state, int fd)
        : weakState_(state),
          fileName_(state->configurationFile.filename().string()),
          fd_(fd),
          watchedNames_(state->currentNames()),
          loop_(RunLoop::spawn("com.veskor.pellory.keyboard-layout")) {
        source_ = loop_->addFileDescriptorSource(fd_, [this] { onReadable(); });
    }

    void onReadable() {
        if (!drainEvents()) return;
        auto state = weakState_.lock();
        if (!state) return;
        auto names = state->currentNames();
        if (names == watchedNames_) return;
        watchedNames_ = names;
        state->layoutFor(names);
        mainQueue().async([weak = weakState_] {
            if (auto state = weak.lock()) state->changed.emit();
        });
    }

    // True when an event concerns the configuration file (or events were lost).
    bool drainEvents() {
        bool relevant = false;
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            const auto got = ::read(fd_, buffer.data(), buffer.size());
            if (got <= 0) break;
            for (std::size_t offset = 0; offset + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + offset, sizeof event);
                const char* name = buffer.data() + offset + sizeof(inotify_event);
                if ((event.mask & IN_Q_OVERFLOW) || (event.len > 0 && fileName_ == name)) relevant = true;
                offset += sizeof(inotify_event) + event.len;
            }
        }
        return relevant;
    }

    std::weak_ptr<State> weakState_;
    std::string fileName_;
    int fd_;
    XkbNames watchedNames_;  // touched on the loop thread only, after construction
    std::shared_ptr<RunLoop> loop_;
    Connection source_;
};

XkbKeyboardLayouts::EnvironmentLookup XkbKeyboardLayouts::processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

XkbKeyboardLayouts::XkbKeyboardLayouts(std::filesystem::path configurationFile, EnvironmentLookup environment,
                                       std::vector<std::filesystem::path> xkbIncludePaths)
    : state_(std::make_shared<State>()) {
    state_->configurationFile = std::move(configurationFile);
    state_->environment = std::move(environment);
    state_->includePaths = std::move(xkbIncludePaths);
}

XkbKeyboardLayouts::~XkbKeyboardLayouts() = default;

std::shared_ptr<const KeyboardLayout> XkbKeyboardLayouts::currentLayout() {
    return state_->layoutFor(state_->currentNames());
}

xkb::Keymap XkbKeyboardLayouts::currentKeymap() const {
    return compileKeymap(state_->currentNames(), state_->includePaths);
}

Connection XkbKeyboardLayouts::observeChanges(std::function<void()> handler) {
    auto connection = state_->changed.connect(std::move(handler));
    {
        std::lock_guard lock(watcherMutex_);
        if (std::exchange(watchStarted_, true)) return connection;
    }
    auto watcher = Watcher::start(state_);  // logs its failures, so not under the lock
    std::lock_guard lock(watcherMutex_);
    watcher_ = std::move(watcher);
    return connection;
}

std::shared_ptr<KeyboardLayouts> makeSystemKeyboardLayouts() { return std::make_shared<XkbKeyboardLayouts>(); }

}  // namespace pellory::platform

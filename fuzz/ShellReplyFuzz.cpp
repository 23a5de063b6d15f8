// What GNOME Shell's Pellory extension answers, which an extension of the user's own (GNOME Shell
// prefers one in the user's folder) can make anything of: a D-Bus message built from the input,
// in the signature the program expects or another, read by each of the program's readers.
// Whatever arrives, nothing crashes, and what is taken lies within a screen's reach.
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PlatformKitLinux/gnome/ShellReplies.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform::gnome;

namespace {

// The input, taken a byte or a few at a time; zeros once it is used up.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t number() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | byte();
        return value;
    }
    bool empty() const { return at >= size; }
};

// A connection that never speaks, only for making messages.
sd_bus* bus() {
    static sd_bus* made = [] {
        int ends[2];
        sd_bus* opened = nullptr;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 || sd_bus_new(&opened) < 0 ||
            sd_bus_set_fd(opened, ends[0], ends[0]) < 0 || sd_bus_start(opened) < 0)
            return static_cast<sd_bus*>(nullptr);
        return opened;
    }();
    return made;
}

// The end of the complete type starting at `at` in `signature`.
std::size_t typeEnd(const std::string& signature, std::size_t at) {
    if (at >= signature.size()) return at;
    if (signature[at] == 'a') return typeEnd(signature, at + 1);
    if (signature[at] != '(') return at + 1;
    std::size_t next = at + 1;
    while (next < signature.size() && signature[next] != ')') next = typeEnd(signature, next);
    return next + 1;
}

int append(sd_bus_message* message, const std::string& type, Input& input, int depth) {
    switch (type[0]) {
    case 'y': {
        const std::uint8_t value = input.byte();
        return sd_bus_message_append_basic(message, 'y', &value);
    }
    case 'b': {
        const int value = input.byte() & 1;
        return sd_bus_message_append_basic(message, 'b', &value);
    }
    case 'i':
    case 'u': {
        const std::uint32_t value = input.number();
        return sd_bus_message_append_basic(message, type[0], &value);
    }
    case 't': {
        const std::uint64_t value = std::uint64_t{input.number()} << 32 | input.number();
        return sd_bus_message_append_basic(message, 't', &value);
    }
    case 's': {
        std::string text;
        for (std::size_t length = input.byte(); length > 0 && !input.empty(); --length) {
            const char c = static_cast<char>(input.byte() & 0x7f);
            text.push_back(c == 0 ? ' ' : c);
        }
        return sd_bus_message_append_basic(message, 's', text.c_str());
    }
    case 'a': {
        const std::string element = type.substr(1);
        int result = sd_bus_message_open_container(message, 'a', element.c_str());
        for (std::size_t count = input.byte() % 8; result >= 0 && count > 0 && depth < 8; --count)
            result = append(message, element, input, depth + 1);
        return result < 0 ? result : sd_bus_message_close_container(message);
    }
    case '(': {
        const std::string contents = type.substr(1, type.size() - 2);
        int result = sd_bus_message_open_container(message, 'r', contents.c_str());
        for (std::size_t at = 0; result >= 0 && at < contents.size();) {
            const std::size_t end = typeEnd(contents, at);
            result = append(message, contents.substr(at, end - at), input, depth + 1);
            at = end;
        }
        return result < 0 ? result : sd_bus_message_close_container(message);
    }
    default: return -EINVAL;
    }
}

void checkRect(const ShellRect& rect) {
    FUZZ_CHECK(rect.x >= -coordinateReach && rect.x <= coordinateReach);
    FUZZ_CHECK(rect.y >= -coordinateReach && rect.y <= coordinateReach);
    FUZZ_CHECK(rect.width >= 0 && rect.width <= coordinateReach);
    FUZZ_CHECK(rect.height >= 0 && rect.height <= coordinateReach);
}

void checkWindows(const std::vector<ShellWindow>& all) {
    FUZZ_CHECK(all.size() <= windowsLimit);
    for (const auto& window : all) {
        FUZZ_CHECK(window.id != 0 && window.pid >= 0 && window.appId.size() <= stringLimit);
        checkRect(window.frame);
    }
}

// Each reader with the signature its answer has.
const struct {
    const char* signature;
    void (*read)(sd_bus_message*);
} readers[] = {
    {"tis(iiii)(iiii)",
     [](sd_bus_message* m) {
         FocusedWindow focused;
         if (readFocusedWindow(m, focused) < 0) return;
         FUZZ_CHECK(focused.window.pid >= 0 && focused.window.appId.size() <= stringLimit);
         checkRect(focused.window.frame);
         checkRect(focused.workArea);
     }},
    {"a(tis(iiii))",
     [](sd_bus_message* m) {
         std::vector<ShellWindow> all;
         if (readWindows(m, all) >= 0) checkWindows(all);
     }},
    {"a(tis)",
     [](sd_bus_message* m) {
         std::vector<ShellWindow> all;
         if (readApplicationWindows(m, all) >= 0) checkWindows(all);
     }},
    {"a((iiii)(iiii))",
     [](sd_bus_message* m) {
         std::vector<Monitor> all;
         if (readMonitors(m, all) < 0) return;
         FUZZ_CHECK(all.size() <= monitorsLimit);
         for (const auto& monitor : all) {
             checkRect(monitor.geometry);
             checkRect(monitor.workArea);
         }
     }},
    {"(iiii)",
     [](sd_bus_message* m) {
         ShellRect rect;
         if (readRect(m, rect) >= 0) checkRect(rect);
     }},
    {"as",
     [](sd_bus_message* m) {
         std::vector<std::string> all;
         if (readStrings(m, all) < 0) return;
         FUZZ_CHECK(all.size() <= stringsLimit);
         for (const auto& text : all) FUZZ_CHECK(text.size() <= stringLimit);
     }},
    {"bbay",
     [](sd_bus_message* m) {
         PrimaryText read;
         readPrimary(m, read);
     }},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || !bus()) return 0;
    Input input{data, size};
    const auto& reader = readers[input.byte() % std::size(readers)];
    // Mostly the signature expected; else one of another reader's, as a shell of another mind.
    const std::uint8_t choice = input.byte();
    const std::string signature = choice < 192 ? reader.signature : readers[choice % std::size(readers)].signature;
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_signal(bus(), &message, "/p", "p.p", "P") < 0) return 0;
    int result = 0;
    for (std::size_t at = 0; result >= 0 && at < signature.size();) {
        const std::size_t end = typeEnd(signature, at);
        result = append(message, signature.substr(at, end - at), input, 0);
        at = end;
    }
    if (result >= 0 && sd_bus_message_seal(message, 1, 0) >= 0 && sd_bus_message_rewind(message, 1) >= 0)
        reader.read(message);
    sd_bus_message_unref(message);
    return 0;
}

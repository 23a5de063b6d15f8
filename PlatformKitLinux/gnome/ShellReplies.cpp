#include "PlatformKitLinux/gnome/ShellReplies.h"

#include <cerrno>
#include <cstring>

namespace pellory::platform::gnome {

namespace {

bool withinReach(int value) { return value >= -coordinateReach && value <= coordinateReach; }

int readString(sd_bus_message* message, std::string& into) {
    const char* text = nullptr;
    const int result = sd_bus_message_read(message, "s", &text);
    if (result <= 0) return result;
    if (std::strlen(text) > stringLimit) return -EMSGSIZE;
    into = text;
    return result;
}

// A window's id, process and application, the id never 0.
int readWindowHead(sd_bus_message* message, ShellWindow& window) {
    int result = sd_bus_message_read(message, "ti", &window.id, &window.pid);
    if (result >= 0 && (window.id == 0 || window.pid < 0)) result = -EBADMSG;
    if (result >= 0) result = readString(message, window.appId);
    return result;
}

}  // namespace

int readRect(sd_bus_message* message, ShellRect& rect) {
    const int result = sd_bus_message_read(message, "(iiii)", &rect.x, &rect.y, &rect.width, &rect.height);
    if (result < 0) return result;
    if (!withinReach(rect.x) || !withinReach(rect.y) || rect.width < 0 || rect.height < 0 ||
        rect.width > coordinateReach || rect.height > coordinateReach)
        return -ERANGE;
    return result;
}

int readStrings(sd_bus_message* message, std::vector<std::string>& into) {
    int result = sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "s");
    std::string text;
    while (result >= 0 && (result = readString(message, text)) > 0) {
        if (into.size() == stringsLimit) return -EMSGSIZE;
        into.push_back(text);
    }
    if (result >= 0) result = sd_bus_message_exit_container(message);
    return result;
}

int readBytes(sd_bus_message* message, std::string& into) {
    const void* bytes = nullptr;
    std::size_t size = 0;
    const int result = sd_bus_message_read_array(message, 'y', &bytes, &size);
    if (result >= 0 && size > 0) into.assign(static_cast<const char*>(bytes), size);
    return result;
}

int readFocusedWindow(sd_bus_message* message, FocusedWindow& focused) {
    // Id 0 is nothing focused: its process and application are empty too.
    int result = sd_bus_message_read(message, "ti", &focused.window.id, &focused.window.pid);
    if (result >= 0 && focused.window.pid < 0) result = -EBADMSG;
    if (result >= 0) result = readString(message, focused.window.appId);
    if (result >= 0) result = readRect(message, focused.window.frame);
    if (result >= 0) result = readRect(message, focused.workArea);
    return result;
}

int readWindows(sd_bus_message* message, std::vector<ShellWindow>& all) {
    int result = sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "(tis(iiii))");
    while (result >= 0 && (result = sd_bus_message_enter_container(message, SD_BUS_TYPE_STRUCT, "tis(iiii)")) > 0) {
        if (all.size() == windowsLimit) return -EMSGSIZE;
        ShellWindow window;
        result = readWindowHead(message, window);
        if (result >= 0) result = readRect(message, window.frame);
        if (result >= 0) result = sd_bus_message_exit_container(message);
        if (result >= 0) all.push_back(std::move(window));
    }
    if (result >= 0) result = sd_bus_message_exit_container(message);
    return result;
}

int readApplicationWindows(sd_bus_message* message, std::vector<ShellWindow>& all) {
    int result = sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "(tis)");
    while (result >= 0 && (result = sd_bus_message_enter_container(message, SD_BUS_TYPE_STRUCT, "tis")) > 0) {
        if (all.size() == windowsLimit) return -EMSGSIZE;
        ShellWindow window;
        result = readWindowHead(message, window);
        if (result >= 0) result = sd_bus_message_exit_container(message);
        if (result >= 0) all.push_back(std::move(window));
    }
    if (result >= 0) result = sd_bus_message_exit_container(message);
    return result;
}

int readMonitors(sd_bus_message* message, std::vector<Monitor>& all) {
    int result = sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "((iiii)(iiii))");
    while (result >= 0 &&
           (result = sd_bus_message_enter_container(message, SD_BUS_TYPE_STRUCT, "(iiii)(iiii)")) > 0) {
        if (all.size() == monitorsLimit) return -EMSGSIZE;
        Monitor monitor;
        result = readRect(message, monitor.geometry);
        if (result >= 0) result = readRect(message, monitor.workArea);
        if (result >= 0) result = sd_bus_message_exit_container(message);
        if (result >= 0) all.push_back(monitor);
    }
    if (result >= 0) result = sd_bus_message_exit_container(message);
    return result;
}

int readPrimary(sd_bus_message* message, PrimaryText& read) {
    int exists = 0, afterFocus = 0;
    int result = sd_bus_message_read(message, "bb", &exists, &afterFocus);
    read.exists = exists != 0;
    read.afterFocus = afterFocus != 0;
    if (result >= 0) result = readBytes(message, read.text);
    return result;
}

}  // namespace pellory::platform::gnome

#include "PlatformKitLinux/permissions/X11InputProbe.h"

#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "PlatformKitLinux/x11/Connection.h"

namespace pellory::platform {

namespace {

struct Probe {
    std::shared_ptr<x11::Connection> connection;
    std::mutex mutex;
    std::optional<X11InputSupport> found;  // once the server answered

    X11InputSupport operator()() {
        if (connection->isLost()) return {};
        std::optional<X11InputSupport> support;
        {
            std::lock_guard lock(mutex);
            support = found;
        }
        if (!support) {
            support = ask();
            if (!support) return {};  // no answer this time: asked again next time
            std::lock_guard lock(mutex);
            found = support;
        }
        support->reachable = !connection->isLost();
        return *support;
    }

    std::optional<X11InputSupport> ask() {
        X11InputSupport support{.reachable = true};
        support.xtest = connection->extension(xcb_test_id) != nullptr;
        if (connection->extension(xcb_input_id)) {
            // The version the event backend asks for: a client may not ask for a lower one later.
            auto version = connection->reply(xcb_input_xi_query_version(connection->raw(), 2, 2),
                                             &xcb_input_xi_query_version_reply, std::chrono::seconds(5));
            if (!version) return std::nullopt;
            const auto& reply = **version;
            support.xinput2 = reply.major_version > 2 || (reply.major_version == 2 && reply.minor_version >= 2);
        }
        return support;
    }
};

}  // namespace

LinuxPermissions::X11Probe x11InputProbe(std::shared_ptr<x11::Connection> connection) {
    auto probe = std::make_shared<Probe>();
    probe->connection = std::move(connection);
    return [probe] { return (*probe)(); };
}

}  // namespace pellory::platform

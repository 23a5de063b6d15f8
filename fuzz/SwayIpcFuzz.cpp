// The compositor's IPC stream as the sway backends read it: frames cut from the bytes, each
// payload decoded by what its type says it answers (a tree, outputs and workspaces, a command's
// outcomes, an event applied to the running model). Whatever the compositor sends, a frame is
// what the bytes say, the model names only views it holds, and every area lies within its output.
#include <cstdint>
#include <cstring>
#include <string>

#include "PlatformKitLinux/sway/SwayIpc.h"
#include "PlatformKitLinux/sway/SwayModel.h"
#include "PlatformKitLinux/sway/SwayScreens.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;
using namespace pellory::platform::sway;

namespace {

constexpr std::uint32_t eventFlag = 0x80000000U;

bool inside(const x11::Box& part, const x11::Box& whole) {
    return part.x >= whole.x && part.y >= whole.y && part.x + part.width <= whole.x + whole.width &&
           part.y + part.height <= whole.y + whole.height;
}

void checkModel(const DesktopModel& model) {
    if (model.focused) FUZZ_CHECK(model.find(*model.focused) != nullptr);
    for (const auto& view : model.views) FUZZ_CHECK(view.pid >= 0);
    for (const auto& output : model.outputs) {
        FUZZ_CHECK(!output.frame.isEmpty());
        FUZZ_CHECK(inside(output.usable, output.frame));
    }
    for (const auto& screen : screensFrom(model.outputs)) {
        FUZZ_CHECK(screen.visibleFrame.size.width <= screen.frame.size.width);
        FUZZ_CHECK(screen.visibleFrame.size.height <= screen.frame.size.height);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string buffer(reinterpret_cast<const char*>(data), size);
    const std::string input = buffer;
    DesktopModel model;
    nlohmann::json workspaces = nlohmann::json::array();
    std::size_t taken = 0;
    while (true) {
        const auto before = buffer.size();
        auto frame = takeFrame(buffer);
        if (!frame) {
            FUZZ_CHECK(!frame.error().empty() && frame.error().back() == '.');
            break;
        }
        if (!*frame) {
            // Nothing taken while the frame is not whole.
            FUZZ_CHECK(buffer.size() == before);
            break;
        }
        // The frame is exactly the bytes it was cut from.
        const auto& [type, payload] = **frame;
        FUZZ_CHECK(payload.size() <= maximumPayload);
        const std::string encoded = encodeFrame(type, payload);
        FUZZ_CHECK(before - buffer.size() == encoded.size());
        FUZZ_CHECK(input.compare(taken, encoded.size(), encoded) == 0);
        taken += encoded.size();

        const auto decoded = nlohmann::json::parse(payload, nullptr, false);
        if (decoded.is_discarded()) continue;
        if (type & eventFlag) {
            const auto kind = static_cast<EventKind>(type & ~eventFlag);
            applyEvent(model, kind, decoded);
            checkModel(model);
            continue;
        }
        switch (static_cast<Message>(type)) {
        case Message::getTree: {
            auto outputs = std::move(model.outputs);
            model = modelFromTree(decoded);
            model.outputs = std::move(outputs);
            checkModel(model);
            // What is shown is in the tree: the front view is found again by its id.
            if (const auto shown = visibleViews(decoded); !shown.empty())
                FUZZ_CHECK(viewInTree(decoded, shown.front().id).has_value());
            break;
        }
        case Message::getWorkspaces: workspaces = decoded; break;
        case Message::getOutputs:
            model.outputs = outputsFrom(decoded, workspaces);
            checkModel(model);
            break;
        case Message::runCommand: {
            const auto failure = commandFailure(payload, decoded);
            if (failure) FUZZ_CHECK(failure->back() == '.');
            break;
        }
        default: break;
        }
    }
    return 0;
}

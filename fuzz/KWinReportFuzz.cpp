// What KWin's scripts hand the program, which any program of the user can make KWin send: the
// resident script's reports and drags, and a command's answer with its window and "done". The
// first byte chooses which; the rest is the text. Whatever arrives, nothing throws, a refusal is
// a sentence, and what is taken lies within a screen's reach.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "PlatformKitLinux/kde/KWinBus.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;
using namespace pellory::platform::kde;

namespace {

void checkSentence(const std::string& sentence) { FUZZ_CHECK(!sentence.empty() && sentence.back() == '.'); }

void checkRect(const Rect& rect) {
    FUZZ_CHECK(rect.origin.x >= -1e6 && rect.origin.x <= 1e6 && rect.origin.y >= -1e6 && rect.origin.y <= 1e6);
    FUZZ_CHECK(rect.size.width >= 0 && rect.size.width <= 1e6 && rect.size.height >= 0 && rect.size.height <= 1e6);
}

void checkWindow(const KWinWindow& window) {
    FUZZ_CHECK(!window.id.empty());
    FUZZ_CHECK(window.pid >= 0);
    FUZZ_CHECK(window.screen >= -1);
    checkRect(window.frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        if (const auto report = decodeKWinReport(text)) {
            if (report->active) checkWindow(*report->active);
            FUZZ_CHECK(report->screens.size() <= 64);
            for (const auto& screen : report->screens) {
                checkRect(screen.frame);
                checkRect(screen.clientArea);
            }
        } else {
            checkSentence(report.error());
        }
        break;
    case 1: {
        WindowNumbers numbers;
        if (const auto drag = decodeKWinDrag(text, numbers)) {
            FUZZ_CHECK(drag->pid >= 0);
            FUZZ_CHECK(drag->window != 0);
            FUZZ_CHECK(drag->pointer.x >= -1e6 && drag->pointer.x <= 1e6);
        } else {
            checkSentence(drag.error());
        }
        break;
    }
    default: {
        const auto answer = nlohmann::json::parse(text, nullptr, false);
        if (const auto done = decodeKWinDone(answer); !done) checkSentence(done.error());
        if (!answer.is_object() || !answer.contains("window")) break;
        if (const auto window = decodeKWinWindow(answer["window"]))
            checkWindow(*window);
        else
            checkSentence(window.error());
        break;
    }
    }
    return 0;
}

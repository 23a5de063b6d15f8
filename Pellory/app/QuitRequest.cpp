#include "Pellory/app/QuitRequest.h"

#include "PlatformKit/dispatch/MainThreadGuard.h"

namespace pellory::QuitRequest {

Outcome ask(platform::Workspace& workspace, const std::vector<platform::ProcessID>& pids) {
    platform::expectOffMainThread("asking a program to quit");
    if (pids.empty()) return Outcome::notRunning;
    bool asked = false;
    for (const auto pid : pids)
        if (workspace.terminate(pid)) asked = true;
    return asked ? Outcome::asked : Outcome::refused;
}

std::string line(Outcome outcome, const std::string& name) {
    switch (outcome) {
    case Outcome::asked: return "Asked " + name + " to quit.";
    case Outcome::refused: return name + " could not be asked to quit: it has no window that takes the request.";
    case Outcome::notRunning: return name + " is no longer running.";
    }
    return {};
}

bool wentWell(Outcome outcome) { return outcome == Outcome::asked; }

}  // namespace pellory::QuitRequest

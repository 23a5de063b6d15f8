#pragma once
// The scenes of the running program: the tray item with its menu, the settings window and the
// first-run window, all built on the coordinator's view environment.
#include <memory>

#include "Pellory/app/ViewEnvironment.h"

namespace pellory {

class StatusItem;

class Scenes {
public:
    explicit Scenes(ViewEnvironment environment);
    ~Scenes();
    Scenes(const Scenes&) = delete;
    Scenes& operator=(const Scenes&) = delete;

    StatusItem& statusItem();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace pellory

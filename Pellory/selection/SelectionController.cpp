#include "Pellory/selection/SelectionController.h"

#include "PlatformKit/selection/SelectionAccessibility.h"
#include "ai/AIClient.h"

namespace pellory::selection {

std::shared_ptr<SelectionController> SelectionController::create(Environment environment) {
    return std::make_shared<SelectionController>(Token{}, std::move(environment));
}

SelectionController::SelectionController(Token, Environment environment)
    : settings_(environment.settings),
      log_(environment.log),
      bar_(std::move(environment.bar)),
      results_(std::move(environment.results)),
      mouseLocation_(std::move(environment.mouseLocation)),
      home_(std::move(environment.home)),
      numberLocale_(std::move(environment.numberLocale)),
      http_(std::move(environment.http)),
      reader_(std::make_unique<SelectionReader>(platform::selectionAccessibility())),
      watcher_(std::make_unique<SelectionWatcher>()) {}

SelectionController::~SelectionController() = default;

void SelectionController::presentOnRequest() {}
void SelectionController::applySelectionMode() {}
void SelectionController::hide() {}
void SelectionController::setSuspended(bool suspended) { isSuspended_ = suspended; }
void SelectionController::present(const std::string&) {}
void SelectionController::startWatching() {}

}  // namespace pellory::selection

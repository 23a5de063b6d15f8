#include "Pellory/selection/SelectionWindows.h"

namespace pellory::selection {

namespace {

// Stand in until the panels exist.
class HiddenBar final : public SelectionBarPanel {
public:
    bool isVisible() const override { return false; }
    std::optional<platform::Rect> frame() const override { return std::nullopt; }
    void orderOut() override {}
    void show(std::vector<SelectionAction>, SelectionAppearance, bool, const SelectedText&, platform::Point,
              Perform) override {}
};

class HiddenAnswer final : public SelectionAnswerPanel {
public:
    bool isVisible() const override { return false; }
    std::optional<platform::Rect> frame() const override { return std::nullopt; }
    void orderOut() override {}
    void show(std::string, SelectionResultState, SelectionAppearance, platform::Point, Copy) override {}
};

}  // namespace

std::unique_ptr<SelectionBarPanel> makeSelectionBarWindow() { return std::make_unique<HiddenBar>(); }
std::unique_ptr<SelectionAnswerPanel> makeSelectionResultWindow() { return std::make_unique<HiddenAnswer>(); }
platform::Point pointerLocation() { return {}; }

}  // namespace pellory::selection

#pragma once
// The compositor's outputs as screens, from the desktop's model: each output's frame, and its
// current workspace's area (the frame less the bars) as the visible frame. The output at the
// layout's origin comes first; the main screen is the focused view's output, else the output the
// compositor calls focused, else the first.
#include <memory>
#include <optional>
#include <vector>

#include "PlatformKit/screens/Screens.h"

namespace pellory::platform::sway {

class SwayDesktop;
struct Output;

std::vector<ScreenInfo> screensFrom(const std::vector<Output>& outputs);

class SwayScreens final : public Screens {
public:
    explicit SwayScreens(std::shared_ptr<SwayDesktop> desktop);
    std::vector<ScreenInfo> screens() override;
    std::optional<ScreenInfo> mainScreen() override;

private:
    std::shared_ptr<SwayDesktop> desktop_;
};

}  // namespace pellory::platform::sway

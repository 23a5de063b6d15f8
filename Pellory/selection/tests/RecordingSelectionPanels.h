#pragma once
// Stand-ins for the bar and answer panels that record what the controller asked them to show.
// A shown panel takes `placedAt` as its frame, so tests can point at it or beside it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pellory/selection/SelectionPanels.h"

namespace pellory::selection::testing {

class RecordingPanel {
public:
    platform::Rect placedAt{{100, 500}, {240, 36}};
    // What the panel says of the pointer over it; nothing: the pointer's reading decides.
    std::optional<bool> pointerOver;

protected:
    bool visible_ = false;
    std::optional<platform::Rect> frame_;
};

class RecordingBarPanel final : public SelectionBarPanel, public RecordingPanel {
public:
    struct Shown {
        std::vector<SelectionAction> actions;
        bool alreadyCopied = false;
        SelectedText selection;
        platform::Point fallback;
    };

    bool isVisible() const override { return visible_; }
    std::optional<platform::Rect> frame() const override { return frame_; }
    std::optional<bool> hasPointer() const override { return pointerOver; }
    void orderOut() override { visible_ = false; }
    void show(std::vector<SelectionAction> actions, SelectionAppearance, bool alreadyCopied,
              const SelectedText& selection, platform::Point fallback, Perform perform) override {
        shows.push_back({std::move(actions), alreadyCopied, selection, fallback});
        perform_ = std::move(perform);
        visible_ = true;
        frame_ = placedAt;
    }

    // A click on one of the bar's buttons: it runs, then the bar goes.
    void press(const SelectionAction& action) {
        auto perform = perform_;
        perform(action);
        orderOut();
    }
    const Shown& last() const { return shows.back(); }

    std::vector<Shown> shows;

private:
    Perform perform_;
};

class RecordingAnswerPanel final : public SelectionAnswerPanel, public RecordingPanel {
public:
    struct Shown {
        std::string title;
        SelectionResultState state;
        platform::Point near;
    };

    bool isVisible() const override { return visible_; }
    std::optional<platform::Rect> frame() const override { return frame_; }
    std::optional<bool> hasPointer() const override { return pointerOver; }
    void orderOut() override { visible_ = false; }
    void show(std::string title, SelectionResultState state, SelectionAppearance, platform::Point near,
              Copy copy) override {
        shows.push_back({std::move(title), std::move(state), near});
        copy_ = std::move(copy);
        visible_ = true;
        frame_ = placedAt;
    }

    // The panel's copy button.
    void pressCopy(const std::string& answer) { copy_(answer); }
    const Shown& last() const { return shows.back(); }

    std::vector<Shown> shows;

private:
    Copy copy_;
};

}  // namespace pellory::selection::testing

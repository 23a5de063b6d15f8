#pragma once
// The answer panel of the selection bar: the title, "Thinking…" while a model works, then the
// answer (selectable, scrolling past 220 points) or the failure in orange, near the pointer.
// Made at the first show and re-filled in place by every later one. Main thread only.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "Pellory/selection/SelectionPanels.h"

namespace pellory::selection {

// The panel's content, exactly `width` points wide.
class SelectionResultView final : public QWidget {
public:
    static constexpr int width = 320;
    static constexpr int padding = 10;
    static constexpr int maxAnswerHeight = 220;

    SelectionResultView(std::string title, SelectionResultState state, SelectionAppearance appearance,
                        std::function<void(const std::string&)> copy, std::function<void()> close,
                        QWidget* parent = nullptr);

    // The size F of every text, by the bar's size.
    static int fontSize(SelectionBarSize size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SelectionAppearance appearance_;
};

class SelectionResultWindow final : public SelectionAnswerPanel {
public:
    static constexpr double fadeInSeconds = 0.1;

    SelectionResultWindow();
    ~SelectionResultWindow() override;

    bool isVisible() const override;
    std::optional<platform::Rect> frame() const override;
    std::optional<bool> hasPointer() const override;
    void orderOut() override;
    void show(std::string title, SelectionResultState state, SelectionAppearance appearance, platform::Point near,
              Copy copy) override;
    void setOnClosed(std::function<void()> closed) override;

    // The panel's window; null before the first show.
    QWidget* windowForTesting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::selection

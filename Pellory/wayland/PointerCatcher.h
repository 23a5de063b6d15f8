#pragma once
// Where the pointer is, on a compositor that tells a program only where the pointer enters one of
// its own surfaces (sway): a clear layer panel is mapped over an output, the compositor sends it
// the pointer's entry, and that place is the answer. While it stands it takes the clicks on that
// output, so it stands only as long as it is needed. Main thread only.
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "Pellory/wayland/LayerShell.h"

class QTimer;

namespace pellory {

class PointerCatcher final : public QWidget {
public:
    // A layer panel on `layer`, named for the compositor's log. Not usable() where the compositor
    // offers no layer shell.
    PointerCatcher(const char* name, LayerShell::Layer layer);

    bool usable() const { return usable_; }

    // Shows the catcher over `output` (Qt coordinates) and answers once: where the pointer entered
    // it, or nothing when it did not within `afterPlaced` of the first frame drawn into it once the
    // compositor placed it (the pointer can enter only a surface that shows), nor within `bound` at
    // all (a compositor that never places it). The catcher stays up after the answer until hide();
    // a newer catch drops the earlier one's answer.
    void catchPointer(const QRect& output, std::chrono::milliseconds afterPlaced, std::chrono::milliseconds bound,
                      std::function<void(std::optional<QPoint>)> answer);
    bool isCatching() const;
    // Drops the answer of a catch under way and takes the catcher down.
    void stop();

    // The pointer's place, asked once over `output` (the overlay's catcher, made for the ask and
    // gone with its answer). Nothing at once where the compositor offers no layer shell.
    static void locateOnce(const QRect& output, std::chrono::milliseconds afterPlaced, std::chrono::milliseconds bound,
                           std::function<void(std::optional<QPoint>)> answer);

protected:
    bool event(QEvent* event) override;

private:
    void answer(std::optional<QPoint> at);

    QTimer* wait_ = nullptr;
    bool placed_ = false;
    QRect output_;
    std::chrono::milliseconds afterPlaced_{0};
    std::function<void(std::optional<QPoint>)> answer_;
    bool usable_ = false;
};

}  // namespace pellory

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
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // it, or nothing when it did not by the time the compositor had taken the first frame drawn
    // into it once placed (the pointer can enter only a surface that shows; a compositor that
    // sends the entry as it maps the surface has sent it before it answers a sync sent behind
    // that frame) and `afterPlaced` had passed since that frame, nor within `bound` at all (a
    // compositor that never places it). The catcher stays up after the answer until hide();
    // a newer catch drops the earlier one's answer.
    void catchPointer(const QRect& output, std::chrono::milliseconds afterPlaced, std::chrono::milliseconds bound,
                      std::function<void(std::optional<QPoint>)> answer);
    bool isCatching() const;
    // Drops the answer of a catch under way and takes the catcher down.
    void stop();

protected:
    bool event(QEvent* event) override;

private:
    void answer(std::optional<QPoint> at);
    // Asks the compositor for a sync behind the frame just handed to it; synced() hears its answer.
    void syncBehindFrame();
    void synced(unsigned catchNumber);

    QTimer* wait_ = nullptr;
    bool placed_ = false;
    // Which catch is under way, so a sync asked for by an earlier one counts for nothing.
    unsigned catchNumber_ = 0;
    // The first frame was handed over, its short wait is over, the compositor's sync behind it is in.
    bool framed_ = false;
    bool waitedAfterFrame_ = false;
    bool synced_ = false;
    QRect output_;
    std::chrono::milliseconds afterPlaced_{0};
    std::function<void(std::optional<QPoint>)> answer_;
    bool usable_ = false;
};

// Catchers over every output at once, as the compositor tells only the surface under the pointer,
// which may stand on any output: the first entry answers, with the output it was on.
class PointerCatchers {
public:
    PointerCatchers(const char* name, LayerShell::Layer layer);
    ~PointerCatchers();
    PointerCatchers(const PointerCatchers&) = delete;
    PointerCatchers& operator=(const PointerCatchers&) = delete;

    // An output in Qt coordinates: its frame, and the room its panels leave.
    struct Output {
        QRect frame;
        QRect room;
        friend bool operator==(const Output&, const Output&) = default;
    };
    // Every output of the desktop model, read without asking the compositor.
    static std::vector<Output> desktopOutputs();

    struct Entry {
        QPoint at;
        Output output;
    };
    // As PointerCatcher::catchPointer, over each of `outputs`; nothing once every catcher said
    // nothing. All of them stay up after the answer until stop().
    void catchPointer(const std::vector<Output>& outputs, std::chrono::milliseconds afterPlaced,
                      std::chrono::milliseconds bound, std::function<void(std::optional<Entry>)> answer);
    bool isCatching() const { return static_cast<bool>(answer_); }
    void stop();

    // The pointer's place, asked once over `outputs` (overlay catchers, made for the ask and gone
    // with its answer). Nothing at once where the compositor offers no layer shell.
    static void locateOnce(const std::vector<Output>& outputs, std::chrono::milliseconds afterPlaced,
                           std::chrono::milliseconds bound, std::function<void(std::optional<Entry>)> answer);

private:
    void heard(unsigned catchNumber, std::optional<Entry> entry);

    std::string name_;
    LayerShell::Layer layer_;
    std::vector<std::unique_ptr<PointerCatcher>> catchers_;
    unsigned catchNumber_ = 0;
    std::size_t asked_ = 0;
    std::size_t silent_ = 0;
    std::function<void(std::optional<Entry>)> answer_;
};

}  // namespace pellory

#pragma once
// Runs the selection bar: turns a trigger (a possible selection the watcher saw, in automatic
// mode, or the "Show selection bar" binding) into a read of the selected text, keeps the buttons
// that apply to it, shows the bar beside it, runs a pressed button and shows answers in the answer
// panel; a click or key press elsewhere hides both panels, as does another program taking the
// focus (all a Wayland desktop tells where input devices cannot be read). Where no key typed
// elsewhere can be heard and the compositor binds a tap's keys, Escape is bound for as long as a
// panel shows: its press hides them and is typed on to the program in front, and the binding goes
// with the panels. Main thread only, except that the taps' callbacks run on their threads and only
// post to the main queue.
//
// A newer trigger, hide() or a suspension drops every read still on its way (and the settle or
// retry wait before it) silently. A model's answer is dropped once something newer is shown in
// the answer panel, or the panels are hidden.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/input/EventTap.h"
#include "Pellory/selection/SelectionPanels.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/net/HTTPSession.h"
#include "PlatformKit/workspace/Workspace.h"
#include "SelectionKit/NumberLocale.h"
#include "SelectionKit/SelectionReader.h"
#include "SelectionKit/SelectionWatcher.h"

namespace pellory {
class AppSettings;
class DiagnosticLog;
namespace ai {
class AITask;
}
}  // namespace pellory

namespace pellory::selection {

class SelectionController final : public std::enable_shared_from_this<SelectionController> {
    struct Token {};

public:
    struct Environment {
        AppSettings& settings;  // shared, must outlive the controller
        DiagnosticLog& log;     // must outlive the controller
        std::unique_ptr<SelectionBarPanel> bar;
        std::unique_ptr<SelectionAnswerPanel> results;
        // The pointer in screen space (origin bottom-left of the primary display, y up).
        std::function<platform::Point()> mouseLocation;
        std::string home;                             // the user's home folder, for paths in the selection
        NumberLocale numberLocale;                    // the user's number forms, for Sum
        std::shared_ptr<platform::HTTPSession> http;  // for Ask AI and Translate
        // Asks the compositor where the pointer is (screen space), for a desktop that tells a
        // program the pointer only over its own windows: the answer comes once, on the main queue,
        // nothing where it cannot say. Without it, on nothing or past pointerBound, mouseLocation's
        // reading stands.
        std::function<void(std::function<void(std::optional<platform::Point>)>)> locatePointer;
    };

    static constexpr double settleDelay = 0.12;
    static constexpr double retryDelay = 0.28;
    static constexpr double pathLookupTimeout = 0.25;
    static constexpr double pointerBound = 2.0;
    static constexpr int maxTokens = 1024;
    // How old the answer about Look Up's handler may be before a trigger asks again.
    static constexpr double lookUpRecheckDelay = 60;
    static constexpr std::string_view lookUpUnavailable =
        "No program on this computer opens dict: addresses, so the bar leaves Look Up out.";

    // Whether a program opens Look Up's dict: addresses, as the last check found.
    enum class LookUpHandler { unknown, present, absent };

    // Builds the reader (over the installed selection accessibility), the watcher and installs the
    // watcher's callbacks. Starts nothing.
    static std::shared_ptr<SelectionController> create(Environment environment);
    SelectionController(Token, Environment environment);
    ~SelectionController();
    SelectionController(const SelectionController&) = delete;
    SelectionController& operator=(const SelectionController&) = delete;

    // The "Show selection bar" binding: nothing when the mode is off, else present("asked for") as
    // a request (the asking press is no reason to refuse a selection made before it).
    void presentOnRequest();
    // Automatic: startWatching(); otherwise hide() and stop the watcher. Called at start, by the
    // Selection tab on every change of the mode and after a backup restore.
    void applySelectionMode();
    // Drops every pending read, cancels a pending model request and hides both panels.
    void hide();
    // True while the vault window is open: every trigger is ignored and a read in flight dropped.
    void setSuspended(bool suspended);
    bool isSuspended() const { return isSuspended_; }
    // Starts a read after the settle delay (nothing while suspended); `onRequest` when the user
    // asked for it.
    void present(const std::string& reason, bool onRequest = false);
    // Starts the watcher unless it runs; a failure is kept in error().
    void startWatching();

    // Asks the desktop again, off the main thread (its handler lookup runs a helper program),
    // unless a check is on its way. Done at creation and by a trigger once the answer is older than
    // lookUpRecheckDelay.
    void checkLookUpHandler();
    LookUpHandler lookUpHandler() const;
    // Blocks until the work asked so far off the main thread has run; its answers land when the
    // main queue next runs (tests).
    void waitForWork();

    // Why automatic mode could not start, or nothing.
    const std::optional<std::string>& error() const { return error_; }
    // Emitted on the main thread when error() or isSuspended() changed.
    platform::Signal<> changed;

    AppSettings& settings() { return settings_; }
    SelectionReader& reader() { return *reader_; }
    SelectionWatcher& watcher() { return *watcher_; }
    SelectionBarPanel& bar() { return *bar_; }
    SelectionAnswerPanel& results() { return *results_; }
    // Whether Escape is bound for the panels now.
    bool holdsEscape() const { return holdingEscape_; }

    // Appends a selection to the note; installed by the coordinator. Nothing is done without it.
    std::function<void(const std::string& text)> onSendToNotepad;

private:
    // What a read delivered, still unfiltered.
    void attemptRead(const std::string& reason, bool isRetry, bool onRequest, std::optional<SelectedText> selection);
    // Reads the selection; its answer comes to attemptRead unless a newer trigger came first.
    void read(const std::string& reason, bool isRetry, bool onRequest);
    // Calls off the reads on their way and the waits before them.
    void dropReads();
    void noteNothingFound();
    struct PointerAsk {
        std::uint64_t asks = 0;                       // an answer to an older ask is dropped
        std::shared_ptr<platform::Cancellable> wait;  // the bound on the compositor's answer
        void drop();
    };
    // Runs `then` with where the pointer is, once the compositor answered or pointerBound passed;
    // never after a newer ask of its kind, a newer trigger (for the bar) or a hide.
    void locateMouse(PointerAsk SelectionController::*which, std::function<void(platform::Point)> then);
    // Shows the bar, once the disk said whether the path in the selection is there.
    void showAt(std::vector<SelectionAction> kept, const std::optional<std::string>& path, SelectedText selection,
                const std::string& reason, bool copied, platform::Point mouse);
    void show(std::vector<SelectionAction> actions, const SelectedText& selection, const std::string& reason,
              bool alreadyCopied, platform::Point at);
    // Every dismissal the watcher sees: hides both panels unless the pointer is on one of them.
    void dismissUnlessOnTheBar();
    // The desktop's focus went to `application`: the panels go unless it is this program or the
    // one the selection shown is in.
    void dismissOnActivation(const std::optional<platform::RunningApplication>& application);
    // A pressed button, on the selection shown.
    void perform(const SelectionAction& action, const std::string& text);
    void revealInFileManager(const std::string& text);
    void askModel(const std::string& title, const std::string& instruction, const std::string& text);
    // Shows `state` in the answer panel; a model's answer still on its way no longer replaces it.
    void presentAnswer(const std::string& title, SelectionResultState state);
    void showAnswer(const std::string& title, SelectionResultState state);
    // Binds Escape while a panel shows, no key typed elsewhere can be heard and the compositor
    // binds taps' keys; lets it go otherwise.
    void updateEscapeHold();
    // The bound Escape was pressed: the panels go and the key goes on to the program in front.
    void escapePressed();
    void setError(std::optional<std::string> error);
    void note(const std::string& message);

    AppSettings& settings_;
    DiagnosticLog& log_;
    std::unique_ptr<SelectionBarPanel> bar_;
    std::unique_ptr<SelectionAnswerPanel> results_;
    std::function<platform::Point()> mouseLocation_;
    std::function<void(std::function<void(std::optional<platform::Point>)>)> locatePointer_;
    // Where the pointer is, for the bar and for the answer panel.
    PointerAsk barPointer_;
    PointerAsk answerPointer_;
    std::string home_;
    NumberLocale numberLocale_;
    std::shared_ptr<platform::HTTPSession> http_;
    std::unique_ptr<SelectionReader> reader_;
    std::unique_ptr<SelectionWatcher> watcher_;
    std::shared_ptr<ai::AITask> work_;
    std::optional<std::string> error_;
    // The settle delay before a read, or the retry delay after one that found nothing.
    std::shared_ptr<platform::Cancellable> readTask_;
    bool isSuspended_ = false;
    // The program the shown selection is in, by name, and its process where the desktop told it.
    std::optional<std::string> shownFrom_;
    std::optional<platform::ProcessID> shownFromProcess_;
    platform::ScopedConnection activations_;
    // The tap Escape is bound through, made the first time it is wanted and kept, bound to nothing,
    // between panels.
    std::unique_ptr<EventTap> escapeTap_;
    bool holdingEscape_ = false;
    // Read by the tap's thread.
    std::shared_ptr<std::atomic<bool>> escapeWanted_ = std::make_shared<std::atomic<bool>>(false);
    // The desktop's own binding has Escape: a press seen passing is its, not the panels'.
    std::shared_ptr<std::atomic<bool>> escapeHeldElsewhere_ = std::make_shared<std::atomic<bool>>(false);
    bool escapeHeldElsewhereNoted_ = false;
    std::optional<std::string> lastEmptyApp_;
    LookUpHandler lookUpHandler_ = LookUpHandler::unknown;
    std::optional<platform::Uptime> lookUpAskedAt_;
    bool lookUpLeftOutNoted_ = false;
    // The reader's answers; a newer trigger supersedes those still on their way.
    platform::Answers reads_;
    // The desktop's answer about Look Up's handler.
    platform::Answers lookUpCheck_;
    // Whether the path in the latest read names a file or a folder.
    platform::Answers pathKinds_;
    // The model's answer to the latest Ask AI or Translate.
    platform::Answers modelAnswers_;
    // Whether the watcher's tap, and the Escape tap, could be made; a stop supersedes the first.
    platform::Answers watcherStarts_;
    platform::Answers escapeStarts_;
};

}  // namespace pellory::selection

#include "Pellory/selection/SelectionController.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <utility>
#include <variant>

#include "CoreKit/foundation/UnicodeText.h"
#include "CoreKit/input/EscapeRule.h"
#include "CoreKit/input/SyntheticEvents.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/selection/CopyOnSelectDecision.h"
#include "CoreKit/selection/SelectionPath.h"
#include "CoreKit/settings/AppSettings.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/net/CurlLibrary.h"
#include "PlatformKit/pasteboard/Pasteboard.h"
#include "PlatformKit/selection/SelectionAccessibility.h"
#include "PlatformKit/session/SessionEvents.h"
#include "PlatformKit/workspace/Workspace.h"
#include "SelectionKit/NumberSum.h"
#include "ai/AIClient.h"

namespace pellory::selection {

namespace {

constexpr std::string_view category = "selection";
constexpr std::string_view askTitle = "Ask AI";
constexpr std::string_view askInstruction =
    "Answer the user's implicit question about this text. If it is a question, answer it. If it is not, explain "
    "what it means or says, briefly.";
constexpr std::string_view translateTitle = "Translate";
constexpr std::string_view thinking = "Thinking…";

std::string characters(const std::string& text) { return std::to_string(text::characterCount(text)); }

std::string lowercased(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isReveal(const SelectionAction& action) {
    return std::holds_alternative<SelectionAction::RevealInFinder>(action.value());
}

// The pointer is on the panel when it is within 2 points of its frame.
bool isNear(const SelectionPanel& panel, platform::Point mouse) {
    if (!panel.isVisible()) return false;
    const auto frame = panel.frame();
    if (!frame) return false;
    const platform::Rect grown{{frame->minX() - 2, frame->minY() - 2}, {frame->width() + 4, frame->height() + 4}};
    return grown.contains(mouse);
}

void copyPlainly(const std::string& text) { platform::pasteboard()->setString(text, /*concealed=*/false); }

constexpr platform::Swallowable::KeyCombination escape{.keyCode = EscapeRule::escapeKeyCode, .flags = 0};
constexpr std::string_view escapeKeptByTheDesktop =
    "The desktop keeps Escape for itself, so Escape does not dismiss the selection bar; clicking another window "
    "does.";

}  // namespace

std::shared_ptr<SelectionController> SelectionController::create(Environment environment) {
    auto controller = std::make_shared<SelectionController>(Token{}, std::move(environment));
    controller->checkLookUpHandler();
    // Both run on the tap's thread: they only hand the work to the main queue.
    std::weak_ptr<SelectionController> weak = controller;
    controller->watcher_->onPossibleSelection = [weak](const std::string& description) {
        platform::mainQueue().async([weak, description] {
            auto self = weak.lock();
            if (self && self->settings_.selectionMode() == SelectionMode::automatic) self->present(description);
        });
    };
    controller->watcher_->onDismiss = [weak] {
        platform::mainQueue().async([weak] {
            if (auto self = weak.lock()) self->dismissUnlessOnTheBar();
        });
    };
    // A panel closed by its own button lets Escape go back to the programs.
    controller->results_->setOnClosed([weak] {
        if (auto self = weak.lock()) self->updateEscapeHold();
    });
    // Heard on the main thread.
    controller->activations_ = platform::sessionEvents()->observeDidActivateApplication(
        [weak](std::optional<platform::RunningApplication> application) {
            if (auto self = weak.lock()) self->dismissOnActivation(application);
        });
    return controller;
}

SelectionController::SelectionController(Token, Environment environment)
    : settings_(environment.settings),
      log_(environment.log),
      bar_(std::move(environment.bar)),
      results_(std::move(environment.results)),
      mouseLocation_(std::move(environment.mouseLocation)),
      locatePointer_(std::move(environment.locatePointer)),
      home_(std::move(environment.home)),
      numberLocale_(std::move(environment.numberLocale)),
      http_(environment.http ? std::move(environment.http) : platform::HTTPSession::shared()),
      reader_(std::make_unique<SelectionReader>(platform::selectionAccessibility())),
      watcher_(std::make_unique<SelectionWatcher>()),
      reads_("com.veskor.pellory.selection.reads", platform::Qos::userInitiated),
      lookUpCheck_("com.veskor.pellory.selection.look-up", platform::Qos::utility),
      pathKinds_("com.veskor.pellory.selection.paths", platform::Qos::userInitiated,
                 platform::Answers::Policy::latestWins),
      modelAnswers_("com.veskor.pellory.selection.ai", platform::Qos::userInitiated,
                    platform::Answers::Policy::latestWins) {}

SelectionController::~SelectionController() {
    if (readTask_) readTask_->cancel();
    barPointer_.drop();
    answerPointer_.drop();
    watcher_->stop();
    if (escapeTap_) escapeTap_->stop();
    if (work_) work_->cancel();
}

void SelectionController::note(const std::string& message) { log_.note(category, message); }

void SelectionController::presentOnRequest() {
    if (settings_.selectionMode() == SelectionMode::off) return;
    present("asked for", /*onRequest=*/true);
}

void SelectionController::applySelectionMode() {
    if (settings_.selectionMode() == SelectionMode::automatic) {
        startWatching();
        // A watcher that hears every key now dismisses the panels itself.
        updateEscapeHold();
        return;
    }
    hide();
    watcher_->stop();
    watcherStarts_.supersede();
}

void SelectionController::dropReads() {
    if (readTask_) std::exchange(readTask_, nullptr)->cancel();
    barPointer_.drop();
    reads_.supersede();
}

void SelectionController::hide() {
    dropReads();
    answerPointer_.drop();
    pathKinds_.supersede();
    modelAnswers_.supersede();
    if (work_) work_->cancel();
    if (bar_->isVisible()) bar_->orderOut();
    if (results_->isVisible()) results_->orderOut();
    updateEscapeHold();
}

void SelectionController::updateEscapeHold() {
    const bool shown = bar_->isVisible() || results_->isVisible();
    const bool wanted = shown && !watcher_->isRunning() && platform::events()->seesOnlyBoundKeys();
    if (wanted == holdingEscape_) return;
    holdingEscape_ = wanted;
    escapeWanted_->store(wanted);
    if (!wanted) {
        // The tap stays, bound to nothing, for the next panel.
        escapeTap_->setSwallowable({});
        return;
    }
    if (!escapeTap_) {
        std::weak_ptr<SelectionController> weak = weak_from_this();
        // On the tap's thread: the compositor has taken the key already, so it is the panels' alone.
        escapeTap_ = std::make_unique<EventTap>(
            "selection-escape", platform::maskBit(platform::EventTypes::keyDown), platform::TapOptions::defaultTap,
            [weak, isWanted = escapeWanted_, isHeldElsewhere = escapeHeldElsewhere_](platform::EventType type,
                                                                                     platform::Event& event) {
                if (type != platform::EventTypes::keyDown || event.keyCode != escape.keyCode ||
                    (event.flags & platform::combinationFlagsMask) != 0 || SyntheticEvents::isOurs(event) ||
                    !isWanted->load() || isHeldElsewhere->load())
                    return true;
                platform::mainQueue().async([weak] {
                    if (auto self = weak.lock()) self->escapePressed();
                });
                return false;
            });
        escapeTap_->setOnHeldElsewhereChanged([weak, isWanted = escapeWanted_, isHeldElsewhere = escapeHeldElsewhere_](
                                                  const platform::Swallowable& held) {
            const bool taken = std::ranges::find(held.keyDowns, escape) != held.keyDowns.end();
            // A tap bound to nothing between panels says nothing of Escape.
            if (taken || isWanted->load()) isHeldElsewhere->store(taken);
            if (!taken) return;
            platform::mainQueue().async([weak] {
                auto self = weak.lock();
                if (!self || std::exchange(self->escapeHeldElsewhereNoted_, true)) return;
                self->note(std::string(escapeKeptByTheDesktop));
            });
        });
    }
    escapeTap_->setSwallowable({.keyDowns = {escape}});
    if (escapeTap_->isRunning()) return;
    // Made on the tap's thread: the main thread does not wait for the compositor.
    escapeTap_->start(escapeStarts_.reply<EventTap::StartResult>([this](EventTap::StartResult started) {
        if (started) return;
        note("Escape cannot dismiss the selection bar: " + started.error().description());
        holdingEscape_ = false;
        escapeWanted_->store(false);
    }));
}

void SelectionController::escapePressed() {
    if (bar_->isVisible() || results_->isVisible()) note("panels hidden: Escape pressed");
    hide();
    // The binding took the key: the program in front gets it once the binding is gone, which the
    // event system sees to, since it was let go before this.
    updateEscapeHold();
    const auto events = platform::events();
    for (const auto type : {platform::EventTypes::keyDown, platform::EventTypes::keyUp}) {
        platform::Event key{.type = type, .keyCode = escape.keyCode, .flags = 0};
        SyntheticEvents::mark(key);
        events->post(key);
    }
}

void SelectionController::setSuspended(bool suspended) {
    if (suspended == isSuspended_) return;
    isSuspended_ = suspended;
    // A read in flight finds itself stale; panels already shown stay until the next dismissal.
    if (suspended) {
        dropReads();
        pathKinds_.supersede();
    }
    note(suspended ? "not looking while the vault is open" : "looking again");
    changed.emit();
}

void SelectionController::checkLookUpHandler() {
    if (lookUpCheck_.isBusy()) return;
    lookUpAskedAt_ = platform::clock()->uptime();
    // Held for the check's length, whatever is installed meanwhile.
    lookUpCheck_.ask(
        [workspace = platform::installedWorkspace()] {
            // Only the scheme picks the handler; the opaque form asks no web-address parser.
            const auto url = platform::URL::parse(std::string(SelectionAction::lookUpScheme) + ":word");
            return workspace && url && workspace->applicationToOpen(*url).has_value();
        },
        [this](bool present) { lookUpHandler_ = present ? LookUpHandler::present : LookUpHandler::absent; });
}

SelectionController::LookUpHandler SelectionController::lookUpHandler() const { return lookUpHandler_; }

void SelectionController::waitForWork() {
    lookUpCheck_.queue().waitUntilIdle();
    pathKinds_.queue().waitUntilIdle();
    modelAnswers_.queue().waitUntilIdle();
}

void SelectionController::present(const std::string& reason, bool onRequest) {
    if (isSuspended_) return;
    // The bar's search, look-up and link actions make addresses; loaded while the text is read.
    platform::curl::loadSoon();
    const bool stale =
        !lookUpAskedAt_ || platform::clock()->uptime() - *lookUpAskedAt_ >= platform::seconds(lookUpRecheckDelay);
    if (stale) checkLookUpHandler();
    dropReads();
    pathKinds_.supersede();
    readTask_ = platform::mainQueue().asyncAfter(platform::seconds(settleDelay), [this, reason, onRequest] {
        readTask_.reset();
        note("looking — " + reason);
        read(reason, false, onRequest);
    });
}

void SelectionController::read(const std::string& reason, bool isRetry, bool onRequest) {
    reader_->read(reads_.reply<std::optional<SelectedText>>(
                      [this, reason, isRetry, onRequest](std::optional<SelectedText> selection) {
                          attemptRead(reason, isRetry, onRequest, std::move(selection));
                      }),
                  onRequest);
}

void SelectionController::attemptRead(const std::string& reason, bool isRetry, bool onRequest,
                                      std::optional<SelectedText> selection) {
    if (!selection) {
        // Only the bar goes: an answer panel beside it stays, and the retry still answers this trigger.
        if (bar_->isVisible()) bar_->orderOut();
        if (isRetry) {
            noteNothingFound();
            return;
        }
        readTask_ = platform::mainQueue().asyncAfter(platform::seconds(retryDelay), [this, reason, onRequest] {
            readTask_.reset();
            read(reason, true, onRequest);
        });
        return;
    }

    lastEmptyApp_.reset();
    const std::string& text = selection->text;

    const CopyOnSelectDecision decision(settings_.copyOnSelect(), settings_.selectionMode());
    if (decision.shouldCopy) {
        // Marked so that no clipboard history keeps what was merely selected.
        platform::pasteboard()->setString(text, /*concealed=*/true);
        note("copied on select (" + characters(text) + " characters)");
    } else {
        note("not copying automatically — " + decision.reason);
    }

    std::vector<SelectionAction> kept;
    std::optional<std::string> path;
    const bool lookUpOpens = lookUpHandler() == LookUpHandler::present;
    for (const auto& action : settings_.selectionActions()) {
        bool applies = false;
        if (std::holds_alternative<SelectionAction::LookUp>(action.value()) && !lookUpOpens) {
            // Offered only where something opens it; said once until that changes.
            if (!lookUpLeftOutNoted_) note(std::string(lookUpUnavailable));
            lookUpLeftOutNoted_ = true;
            continue;
        }
        if (isReveal(action)) {
            if (!path) path = SelectionPath::resolve(text, home_);
            applies = path.has_value();
        } else if (std::holds_alternative<SelectionAction::Sum>(action.value())) {
            applies = NumberSum::sum(text, numberLocale_).has_value();
        } else {
            applies = action.applies(text, home_);
        }
        if (applies) kept.push_back(action);
    }
    if (lookUpOpens) lookUpLeftOutNoted_ = false;

    const bool copied = decision.shouldCopy;
    // Taken before the disk is asked anything.
    locateMouse(&SelectionController::barPointer_,
                [this, kept = std::move(kept), path, selection = std::move(*selection), reason,
                 copied](platform::Point mouse) mutable {
                    showAt(std::move(kept), path, std::move(selection), reason, copied, mouse);
                });
}

void SelectionController::PointerAsk::drop() {
    ++asks;
    if (wait) std::exchange(wait, nullptr)->cancel();
}

void SelectionController::locateMouse(PointerAsk SelectionController::*which,
                                      std::function<void(platform::Point)> then) {
    const auto fallback = mouseLocation_();
    if (!locatePointer_) {
        then(fallback);
        return;
    }
    const auto ask = ++(this->*which).asks;
    auto done = std::make_shared<bool>(false);
    std::weak_ptr<SelectionController> weak = weak_from_this();
    auto settle = [weak, which, ask, done, then = std::move(then), fallback](std::optional<platform::Point> at) {
        if (*done) return;
        *done = true;
        auto self = weak.lock();
        // A newer trigger or a hide came meanwhile.
        if (!self || ((*self).*which).asks != ask) return;
        if (auto& wait = ((*self).*which).wait) std::exchange(wait, nullptr)->cancel();
        then(at.value_or(fallback));
    };
    locatePointer_(settle);
    // The compositor is slow or silent: the program's own reading stands.
    if (!*done)
        (this->*which).wait =
            platform::mainQueue().asyncAfter(platform::seconds(pointerBound), [settle] { settle(std::nullopt); });
}

void SelectionController::showAt(std::vector<SelectionAction> kept, const std::optional<std::string>& path,
                                 SelectedText selection, const std::string& reason, bool copied,
                                 platform::Point mouse) {
    if (path && std::ranges::any_of(kept, isReveal)) {
        // The disk may hang (a network mount): the worker waits at most the lookup's time-out.
        pathKinds_.ask(
            [path = *path] {
                auto found = std::make_shared<std::promise<std::optional<SelectionPath::Kind>>>();
                auto answer = found->get_future();
                SelectionPath::kindOffMain(path, pathLookupTimeout, [found](std::optional<SelectionPath::Kind> kind) {
                    found->set_value(kind);
                });
                return answer.get();
            },
            [this, kept = std::move(kept), selection = std::move(selection), reason, copied,
             mouse](std::optional<SelectionPath::Kind> kind) mutable {
                // Nothing there, or no answer in time: nothing to show in the file manager.
                if (!kind) std::erase_if(kept, isReveal);
                show(std::move(kept), selection, reason, copied, mouse);
            });
        return;
    }
    show(std::move(kept), selection, reason, copied, mouse);
}

void SelectionController::noteNothingFound() {
    const auto named = SelectionReader::lastFailureApp();
    const std::string app = named && !named->empty() ? *named : "an app";
    const std::string reason = SelectionReader::lastFailureReason();
    std::string key = app + "|" + reason;
    // The same application failing for the same reason is noted once until a read succeeds.
    if (lastEmptyApp_ == key) return;
    lastEmptyApp_ = std::move(key);
    note(app + " published no selection — " + reason);
}

void SelectionController::show(std::vector<SelectionAction> actions, const SelectedText& selection,
                               const std::string& reason, bool alreadyCopied, platform::Point at) {
    if (actions.empty()) {
        hide();
        return;
    }
    note("bar shown (" + reason + ") — " + characters(selection.text) + " characters in " +
         selection.appName.value_or("an app") + ", " + std::to_string(actions.size()) + " actions");
    shownFrom_ = selection.appName;
    shownFromProcess_ = selection.appProcess;
    std::weak_ptr<SelectionController> weak = weak_from_this();
    auto perform = [weak, text = selection.text](const SelectionAction& action) {
        auto self = weak.lock();
        if (!self) return;
        self->note("bar button pressed: " + action.title());
        self->perform(action, text);
        // The bar hides itself once this returns; the answer panel may have come instead.
        platform::mainQueue().async([weak] {
            if (auto self = weak.lock()) self->updateEscapeHold();
        });
    };
    bar_->show(std::move(actions), settings_.selectionAppearance(), alreadyCopied, selection, at, std::move(perform));
    updateEscapeHold();
}

void SelectionController::dismissUnlessOnTheBar() {
    if (!bar_->isVisible() && !results_->isVisible()) return;
    const auto mouse = mouseLocation_();
    const auto onPanel = [&](const SelectionPanel& panel) {
        if (!panel.isVisible()) return false;
        if (const auto over = panel.hasPointer()) return *over;
        return isNear(panel, mouse);
    };
    if (onPanel(*bar_) || onPanel(*results_)) return;
    hide();
}

void SelectionController::dismissOnActivation(const std::optional<platform::RunningApplication>& application) {
    if (!bar_->isVisible() && !results_->isVisible()) return;
    if (application && application->processIdentifier == platform::workspace()->ownProcessIdentifier()) return;
    // The activation of the program the text was selected in may come after the bar showed. Where
    // both processes are known they decide: another window of a program that runs one process per
    // window (a second terminal) is where the user now types.
    if (application && shownFromProcess_ && application->processIdentifier > 0) {
        if (application->processIdentifier == *shownFromProcess_) return;
    } else if (application && application->localizedName && application->localizedName == shownFrom_) {
        return;
    }
    note("panels hidden: " +
         (application && application->localizedName ? *application->localizedName : std::string("another program")) +
         " took the focus");
    hide();
}

void SelectionController::startWatching() {
    if (watcher_->isRunning()) return;
    // Made on the tap's thread: the main thread does not wait for the display server.
    watcher_->start(watcherStarts_.reply<EventTap::StartResult>([this](EventTap::StartResult started) {
        if (started) {
            setError(std::nullopt);
            return;
        }
        const std::string description = started.error().description();
        setError(description);
        note("automatic mode could not start: " + description);
        // Without the watcher, Escape is the panels' to hold where keys are not heard.
        updateEscapeHold();
    }));
}

void SelectionController::setError(std::optional<std::string> error) {
    if (error == error_) return;
    error_ = std::move(error);
    changed.emit();
}

void SelectionController::perform(const SelectionAction& action, const std::string& text) {
    const std::string title = action.title();
    note("ran '" + title + "'");
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SelectionAction::Copy>) {
                copyPlainly(text);
            } else if constexpr (std::is_same_v<T, SelectionAction::Search> ||
                                 std::is_same_v<T, SelectionAction::OpenLink> ||
                                 std::is_same_v<T, SelectionAction::LookUp> ||
                                 std::is_same_v<T, SelectionAction::Custom>) {
                const auto url = action.url(text, settings_.searchEngine());
                if (!url) {
                    note("'" + title + "' produced no URL — check its template");
                    return;
                }
                platform::workspace()->open(*url);
            } else if constexpr (std::is_same_v<T, SelectionAction::Sum>) {
                const auto sum = NumberSum::sum(text, numberLocale_);
                if (!sum) return;
                presentAnswer("Sum of " + std::to_string(sum->count) + " numbers",
                              {SelectionResultState::Answer{sum->formatted(numberLocale_)}});
            } else if constexpr (std::is_same_v<T, SelectionAction::AskAI>) {
                askModel(std::string(askTitle), std::string(askInstruction), text);
            } else if constexpr (std::is_same_v<T, SelectionAction::Translate>) {
                askModel(std::string(translateTitle),
                         "Translate this into " + settings_.translateInto() + ". " + "Reply with the translation only.",
                         text);
            } else if constexpr (std::is_same_v<T, SelectionAction::SendToNotepad>) {
                if (onSendToNotepad) onSendToNotepad(text);
            } else if constexpr (std::is_same_v<T, SelectionAction::RevealInFinder>) {
                revealInFileManager(text);
            }
        },
        action.value());
}

void SelectionController::revealInFileManager(const std::string& text) {
    const std::string gone = "'" + SelectionAction::revealInFinder().title() + "' — nothing is there any more";
    auto path = SelectionPath::resolve(text, home_);
    if (!path) {
        note(gone);
        return;
    }
    // A press is always carried out, whatever was read since; the log outlives the controller.
    DiagnosticLog* log = &log_;
    SelectionPath::kindOffMain(
        *path, pathLookupTimeout, [log, path = *path, gone](std::optional<SelectionPath::Kind> kind) {
            platform::mainQueue().async([log, path, gone, kind] {
                // Never opened with a default handler: the file manager is asked to
                // show it, so a path in selected text never runs anything.
                if (kind == SelectionPath::Kind::file && platform::workspace()->activateFileViewerSelecting({path})) {
                    log->note(category, "opened a file in the file manager");
                } else if (kind == SelectionPath::Kind::folder && platform::workspace()->showFolder(path)) {
                    log->note(category, "opened a folder in the file manager");
                } else {
                    log->note(category, gone);
                }
            });
        });
}

void SelectionController::askModel(const std::string& title, const std::string& instruction, const std::string& text) {
    presentAnswer(title, {SelectionResultState::Working{std::string(thinking)}});
    // A new request always supersedes the previous one.
    if (work_) work_->cancel();

    const auto provider = ai::provider::fromRawValue(settings_.aiProvider()).value_or(ai::AIProvider::anthropic);
    const auto& models = settings_.aiModels();
    const auto stored = models.find(std::string(ai::provider::rawValue(provider)));
    std::string model = stored != models.end() ? stored->second : ai::provider::defaultModel(provider);
    const ai::AIClient client(provider, std::move(model), settings_.aiBaseURL(), maxTokens, http_);

    // Applied only while nothing newer was shown in the panel and the panels were not hidden.
    work_ = client.ask(modelAnswers_, instruction, text, [this, title](ai::AIResult<std::string> result) {
        if (result) {
            const std::string length = characters(*result);
            showAnswer(title, {SelectionResultState::Answer{std::move(*result)}});
            note(lowercased(title) + " answered (" + length + " characters)");
        } else {
            const std::string message = result.error().description();
            showAnswer(title, {SelectionResultState::Failed{message}});
            note(lowercased(title) + " failed: " + message);
        }
    });
}

void SelectionController::presentAnswer(const std::string& title, SelectionResultState state) {
    modelAnswers_.supersede();
    showAnswer(title, std::move(state));
}

void SelectionController::showAnswer(const std::string& title, SelectionResultState state) {
    // A newer answer replaces one still waiting for the pointer's place.
    locateMouse(&SelectionController::answerPointer_,
                [this, title, state = std::move(state)](platform::Point mouse) mutable {
                    results_->show(title, std::move(state), settings_.selectionAppearance(), mouse, copyPlainly);
                    updateEscapeHold();
                });
}

}  // namespace pellory::selection

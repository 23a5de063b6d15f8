// The Pellory shell extension in a real headless GNOME Shell, and the program's end of its
// interface held against the interface file both sides are built from.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "PlatformKit/testing/GnomeShellSession.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKitLinux/tests/GnomeShellFixture.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "ClipboardKit/ClipboardPolicy.h"
#include "PlatformKitLinux/gnome/GnomeClipboardReader.h"
#include "PlatformKitLinux/gnome/GnomePasteboard.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"
#include "PlatformKitLinux/selection/CompositorPrimary.h"
#include "PlatformKitLinux/selection/LinuxSelectionAccessibility.h"
#include "SelectionKit/SelectionReader.h"

namespace pellory::platform {
namespace {

using gnome::ShellExtension;
using testing::GnomeShellSession;

const std::filesystem::path shellExtensionSource = testing::shellExtensionFolder();
const std::filesystem::path interfaceFile =
    std::filesystem::path(PELLORY_SOURCE_DIR) / "PlatformKitLinux/gnome/extension" / (std::string(gnome::interfaceName) + ".xml");

std::string readExtensionFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the interface file declares: each method's "in" and "out" signatures, each signal's.
std::map<std::string, std::pair<std::string, std::string>> declaredMembers() {
    const auto xml = readExtensionFile(interfaceFile);
    std::map<std::string, std::pair<std::string, std::string>> members;
    const std::regex member(R"re(<(method|signal) name="(\w+)"(?:/>|>([\s\S]*?)</\1>))re");
    const std::regex argument(R"re(<arg name="\w+" type="([^"]+)"(?: direction="(in|out)")?/>)re");
    for (std::sregex_iterator m(xml.begin(), xml.end(), member), end; m != end; ++m) {
        auto& [in, out] = members[(*m)[2]];
        const std::string body = (*m)[3];
        for (std::sregex_iterator a(body.begin(), body.end(), argument); a != end; ++a)
            ((*a)[2] == "out" ? out : in) += (*a)[1];
        if ((*m)[1] == "signal") out = "signal";
    }
    return members;
}

TEST(GnomeShellInterface, EveryCallAndSignalTheProgramUsesIsDeclaredAlike) {
    const auto declared = declaredMembers();
    ASSERT_FALSE(declared.empty());
    for (const auto& used : gnome::membersUsed()) {
        SCOPED_TRACE(used.name);
        const auto found = declared.find(used.name);
        ASSERT_NE(found, declared.end()) << "the interface file does not declare it";
        EXPECT_EQ(found->second.first, used.in);
        EXPECT_EQ(found->second.second, used.out ? used.out : "signal");
    }
    EXPECT_EQ(declared.size(), gnome::membersUsed().size()) << "the interface declares what the program never uses";
}

// Each form the build makes carries the interface file, answers every call it declares, sends every
// signal, and claims exactly the shell versions that load it.
TEST(GnomeShellInterface, BothFormsOfTheExtensionServeTheInterfaceFileAlike) {
    const struct {
        const char* form;
        std::filesystem::path folder;
        const char* shellVersions;
    } forms[] = {
        {"legacy", PELLORY_GNOME_EXTENSION_LEGACY, R"("shell-version": ["43", "44"])"},
        {"module", PELLORY_GNOME_EXTENSION_MODULE, R"("shell-version": ["45", "46", "47", "48"])"},
    };
    const auto declared = declaredMembers();
    for (const auto& [form, folder, shellVersions] : forms) {
        SCOPED_TRACE(form);
        EXPECT_EQ(readExtensionFile(folder / interfaceFile.filename()), readExtensionFile(interfaceFile));
        EXPECT_NE(readExtensionFile(folder / "metadata.json").find(shellVersions), std::string::npos);
        const auto script = readExtensionFile(folder / "extension.js");
        for (const auto& [name, signatures] : declared) {
            SCOPED_TRACE(name);
            if (signatures.second == "signal")
                EXPECT_NE(script.find("this._emit('" + name + "'"), std::string::npos) << "never sent";
            else
                EXPECT_TRUE(script.find("\n    " + name + "(") != std::string::npos ||
                            script.find("\n    " + name + "Async(") != std::string::npos) << "never answered";
        }
    }
}

// A copy of the extension that speaks another version of the interface.
std::filesystem::path extensionOfVersion(const std::filesystem::path& into, std::uint32_t version) {
    std::filesystem::copy(shellExtensionSource, into, std::filesystem::copy_options::recursive);
    auto script = readExtensionFile(into / "extension.js");
    script = std::regex_replace(script, std::regex("const VERSION = \\d+;"),
                                "const VERSION = " + std::to_string(version) + ";");
    std::ofstream(into / "extension.js") << script;
    return into;
}

// Collects what the extension tells the program, for a test to wait on. The extension may
// outlive it and calls on its own thread, so what it collects into lives as long as either.
class ShellSignals {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<ProcessID> focused;
        std::vector<std::string> keys;
        std::vector<std::pair<ProcessID, std::string>> clipboard;

        void add(const std::function<void()>& change) {
            {
                std::lock_guard lock(mutex);
                change();
            }
            changed.notify_all();
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();

public:
    explicit ShellSignals(ShellExtension& extension) {
        const std::weak_ptr<State> weak = state_;
        extension.listen({.focusChanged =
                              [weak](const gnome::ShellWindow& window) {
                                  if (const auto state = weak.lock())
                                      state->add([&] { state->focused.push_back(window.pid); });
                              },
                          .keyBindingActivated =
                              [weak](const std::string& accelerator) {
                                  if (const auto state = weak.lock())
                                      state->add([&] { state->keys.push_back(accelerator); });
                              },
                          .clipboardChanged =
                              [weak](ProcessID pid, const std::string& app, bool) {
                                  if (const auto state = weak.lock())
                                      state->add([&] { state->clipboard.emplace_back(pid, app); });
                              },
                          .readinessChanged = nullptr});
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, bound, done);
    }

    std::vector<ProcessID>& focused = state_->focused;
    std::vector<std::string>& keys = state_->keys;
    std::vector<std::pair<ProcessID, std::string>>& clipboard = state_->clipboard;
};

using GnomeShellExtension = testing::GnomeShellSuite;

TEST_F(GnomeShellExtension, LoadsIntoTheShellAndDescribesItsMonitor) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        ShellExtension extension(session_->busAddress());
        ASSERT_TRUE(extension.waitUntilLooked());
        ASSERT_TRUE(extension.isReady()) << extension.whyNotReady().value_or("");
        const auto monitors = extension.monitors();
        ASSERT_TRUE(monitors) << monitors.error().sentence;
        ASSERT_EQ(monitors->size(), 1u);
        EXPECT_EQ(monitors->front().geometry, (gnome::ShellRect{0, 0, 1600, 1000}));
        // The top bar takes its strip off the work area.
        EXPECT_GT(monitors->front().workArea.y, 0);
        EXPECT_EQ(monitors->front().workArea.y + monitors->front().workArea.height, 1000);
    });
}

TEST_F(GnomeShellExtension, RefusesAProgramOfAnotherVersionWithASentence) {
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_new(&bus), 0);
    sd_bus_set_address(bus, session_->busAddress().c_str());
    sd_bus_set_bus_client(bus, 1);
    ASSERT_GE(sd_bus_start(bus), 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_LT(sd_bus_call_method(bus, gnome::busName, gnome::objectPath, gnome::interfaceName, "Hello", &error,
                                 nullptr, "u", gnome::interfaceVersion + 1),
              0);
    EXPECT_TRUE(sd_bus_error_has_name(&error, "com.veskor.pellory.GnomeShell.Error.Version"));
    EXPECT_NE(std::string(error.message ? error.message : "").find("install the extension of the same package"),
              std::string::npos);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
}

TEST(GnomeShellExtensionVersions, TheProgramRefusesAnExtensionOfAnotherVersion) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        const auto folder = std::filesystem::temp_directory_path() / ("pellory-extension-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::string why;
        auto session = GnomeShellSession::start(
            &why, {{gnome::extensionUuid, extensionOfVersion(folder, gnome::interfaceVersion + 1)}});
        std::filesystem::remove_all(folder);
        if (!session) GTEST_SKIP() << why;
        ASSERT_TRUE(session->waitForName(gnome::busName));
        ShellExtension extension(session->busAddress());
        ASSERT_TRUE(extension.waitUntilLooked());
        EXPECT_FALSE(extension.isReady());
        EXPECT_NE(extension.whyNotReady().value_or("").find("install the extension of the same package"),
                  std::string::npos);
        const auto refused = extension.monitors();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, gnome::ShellError::Kind::refused);
    });
}

TEST(GnomeShellExtensionAbsent, CallsSayHowToSwitchTheExtensionOn) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        std::string why;
        auto session = GnomeShellSession::start(&why);
        if (!session) GTEST_SKIP() << why;
        ShellExtension extension(session->busAddress());
        ASSERT_TRUE(extension.waitUntilLooked());
        EXPECT_FALSE(extension.isReady());
        const auto absent = extension.focusedWindow();
        ASSERT_FALSE(absent);
        EXPECT_EQ(absent.error().kind, gnome::ShellError::Kind::absent);
        EXPECT_NE(absent.error().sentence.find("gnome-extensions enable pellory@veskor.com"), std::string::npos);
    });
}

TEST_F(GnomeShellExtension, MovesAnotherProgramsWindowAndTellsOfTheFocus) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        ShellExtension extension(session_->busAddress());
        ShellSignals heard(extension);
        ASSERT_TRUE(extension.waitUntilLooked());
        std::unique_ptr<testing::RunningProcess> foot;
        const auto window = testing::frontTerminal(*session_, extension, foot);
        ASSERT_NE(window, 0u);
        EXPECT_TRUE(heard.waitFor([&] { return std::ranges::count(heard.focused, foot->pid()) > 0; }));
        ASSERT_TRUE(extension.moveResize(window, {40, 60, 500, 300}));
        const auto frame = extension.frame(window);
        ASSERT_TRUE(frame);
        EXPECT_EQ(*frame, (gnome::ShellRect{40, 60, 500, 300}));
        const auto gone = extension.frame(window + 1000);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().kind, gnome::ShellError::Kind::noSuchWindow);
    });
}

TEST_F(GnomeShellExtension, AShortcutFiresThroughTheShellsOwnKeyHandling) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        ShellExtension extension(session_->busAddress());
        ShellSignals heard(extension);
        ASSERT_TRUE(extension.waitUntilLooked());
        // Control+Option+T by its X key code (the kernel's 20, plus 8); Option+Tab is the shell's.
        const auto refused = extension.setKeyBindings({"<Control><Alt>0x1c", "<Alt>0x17"});
        ASSERT_TRUE(refused);
        EXPECT_EQ(*refused, std::vector<std::string>{"<Alt>0x17"});
        ASSERT_TRUE(session_->pressKeys({29, 56, 20}));
        ASSERT_TRUE(heard.waitFor([&] { return !heard.keys.empty(); }));
        EXPECT_EQ(heard.keys, std::vector<std::string>{"<Control><Alt>0x1c"});
    });
}

TEST_F(GnomeShellExtension, ACopyIsSeenWithTheWindowInFrontAsItsSource) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        ShellExtension extension(session_->busAddress());
        ShellSignals heard(extension);
        ASSERT_TRUE(extension.waitUntilLooked());
        // wl-copy's window needs the focus, which the overview the shell starts in keeps.
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(testing::frontTerminal(*session_, extension, foot), 0u);
        auto copy = session_->run("wl-copy", {"--foreground", "copied text"});
        ASSERT_TRUE(copy && copy->started());
        ASSERT_TRUE(heard.waitFor([&] { return !heard.clipboard.empty(); })) << copy->standardError();
        // The focused window at the change names the source: wl-copy's own, which no desktop file names.
        EXPECT_EQ(heard.clipboard.front(), std::pair(copy->pid(), std::string()));
        // The program reads it without a window of its own.
        gnome::GnomeClipboardReader reader(std::shared_ptr<ShellExtension>(&extension, [](ShellExtension*) {}));
        const auto types = reader.types();
        EXPECT_NE(std::ranges::find(types, "text/plain;charset=utf-8"), types.end());
        EXPECT_EQ(reader.text(), "copied text");
    });
}

TEST_F(GnomeShellExtension, ThePasteboardCountsEveryCopyMadeWhileAnotherProgramHasTheFocus) {
    // A password manager's copy carries the marker among its types, where the history's rule reads
    // it; a copy over 1 MiB is counted but not read.
    struct Case {
        const char* name;
        std::string command;
        std::optional<std::string> text;
        ClipboardPolicy::Decision decision;
    };
    const Case cases[] = {
        {"plain", "wl-copy --foreground 'seen without focus'", "seen without focus", ClipboardPolicy::Record{}},
        {"concealed", "wl-copy --foreground --type org.nspasteboard.ConcealedType 'a password'", std::nullopt,
         ClipboardPolicy::SkipConcealed{}},
        {"too large", "head -c 1048577 /dev/zero | tr '\\0' a | wl-copy --foreground", std::nullopt,
         ClipboardPolicy::SkipEmpty{}},
    };
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        const auto pasteboard = gnome::GnomePasteboard::make(extension);
        // Told after the pasteboard, on the same thread: once heard, the count has moved.
        ShellSignals heard(*extension);
        ASSERT_TRUE(extension->waitUntilLooked());
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(testing::frontTerminal(*session_, *extension, foot), 0u);
        // Each copy stays held while the next is made: a holder that left would change hands too.
        std::vector<std::unique_ptr<testing::RunningProcess>> copies;
        for (const auto& [name, command, text, decision] : cases) {
            SCOPED_TRACE(name);
            const auto before = pasteboard->changeCount();
            const auto changes = heard.clipboard.size();
            auto& copy = copies.emplace_back(session_->run("sh", {"-c", command}));
            ASSERT_TRUE(copy && copy->started());
            ASSERT_TRUE(heard.waitFor([&] { return heard.clipboard.size() > changes; })) << copy->standardError();
            EXPECT_GT(pasteboard->changeCount(), before);
            const auto read = pasteboard->string();
            EXPECT_EQ(read, text);
            EXPECT_EQ(ClipboardPolicy{}.decide(pasteboard->types(), std::nullopt, read.value_or("").size()), decision);
        }
    });
}

// Other programs paste the text alone; the markers of a concealed copy reach this program, whose
// history skips it, and the count read right after the write stands for it (the vault clears its
// copy only while the count has not moved since).
TEST_F(GnomeShellExtension, WhatThePasteboardWritesIsWhatOtherProgramsPaste) {
    struct Case {
        const char* text;
        bool concealed;
        ClipboardPolicy::Decision decision;
    };
    const Case cases[] = {{"written by Pellory", false, ClipboardPolicy::Record{}},
                          {"a secret", true, ClipboardPolicy::SkipConcealed{}}};
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        const auto pasteboard = gnome::GnomePasteboard::make(extension);
        ShellSignals heard(*extension);
        ASSERT_TRUE(extension->waitUntilLooked());
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(testing::frontTerminal(*session_, *extension, foot), 0u);
        for (const auto& [text, concealed, decision] : cases) {
            SCOPED_TRACE(text);
            const auto before = pasteboard->changeCount();
            const auto changes = heard.clipboard.size();
            pasteboard->setString(text, concealed);
            EXPECT_EQ(pasteboard->changeCount(), before + 1);
            ASSERT_TRUE(heard.waitFor([&] { return heard.clipboard.size() > changes; }));
            EXPECT_EQ(pasteboard->changeCount(), before + 1);
            auto paste = session_->run("wl-paste", {"--no-newline"});
            ASSERT_TRUE(paste && paste->started());
            ASSERT_TRUE(paste->waitForExit(std::chrono::seconds(30)));
            EXPECT_EQ(paste->standardOutput(), text) << paste->standardError();
            const auto types = pasteboard->types();
            EXPECT_EQ(ClipboardPolicy{}.decide(types, std::nullopt, std::string_view(text).size()), decision);
            const bool hinted = std::ranges::find(types, PasteboardType::passwordManagerHint) != types.end();
            EXPECT_EQ(hinted, concealed);
            EXPECT_EQ(pasteboard->data(PasteboardType::passwordManagerHint),
                      concealed ? std::optional<std::string>("secret") : std::nullopt);
        }
        // Another program's copy ends the concealed one's markers.
        const auto changes = heard.clipboard.size();
        auto copy = session_->run("wl-copy", {"--foreground", "someone else's"});
        ASSERT_TRUE(copy && copy->started());
        ASSERT_TRUE(heard.waitFor([&] { return heard.clipboard.size() > changes; })) << copy->standardError();
        EXPECT_EQ(ClipboardPolicy{}.decide(pasteboard->types(), std::nullopt, 14), ClipboardPolicy::Decision{ClipboardPolicy::Record{}});
    });
}

// A highlight counts while the program that made it keeps the focus; wl-copy shows a window of its
// own to make one, so once it is gone its highlight is no longer the focused program's.
TEST_F(GnomeShellExtension, ThePrimarySelectionIsReadOnlyWhenMadeAfterTheFocusedProgramTookTheFocus) {
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        ShellSignals heard(*extension);
        ASSERT_TRUE(extension->waitUntilLooked());
        LinuxSelectionAccessibility backend(nullptr, "unix:path=/nonexistent/pellory-a11y", shellPrimary(extension));
        const auto read = [&] {
            return pellory::selection::SelectionReader::readSynchronously(backend, std::chrono::seconds(2));
        };
        const auto reason = [] { return pellory::selection::SelectionReader::lastFailureReason(); };
        const auto refusal = std::string(LinuxSelectionAccessibility::compositorSelectionRole) + ", " +
                             LinuxSelectionAccessibility::primaryBeforeFocus;

        // The terminal highlights through its own escape sequence once a line comes in.
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(testing::frontTerminal(*session_, *extension, foot,
                                         {"sh", "-c", "read line; printf '\\033]52;p;aW4gdGhlIHRlcm1pbmFs\\a'; cat"}),
                  0u);
        auto copy = session_->run("wl-copy", {"--foreground", "--primary", "by another program"});
        ASSERT_TRUE(copy && copy->started());
        ASSERT_TRUE(session_->waitUntil([&] {
            const auto primary = extension->primarySelection();
            const auto focused = extension->focusedWindow();
            return primary && primary->exists && focused && focused->window.pid == foot->pid();
        })) << copy->standardError();
        EXPECT_FALSE(read());
        EXPECT_TRUE(reason().starts_with(refusal)) << reason();

        ASSERT_TRUE(session_->pressKeys({28}));
        ASSERT_TRUE(session_->waitUntil([&] {
            const auto primary = extension->primarySelection();
            return primary && primary->afterFocus;
        })) << foot->standardError();
        const auto found = read();
        ASSERT_TRUE(found.has_value()) << reason();
        EXPECT_EQ(found->text, "in the terminal");
    });
}

}  // namespace
}  // namespace pellory::platform

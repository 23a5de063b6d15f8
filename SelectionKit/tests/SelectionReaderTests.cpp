#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/selection/SimSelectionAccessibility.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "SelectionKit/SelectionReader.h"

namespace pellory::selection {
namespace {

using platform::Rect;
using platform::SelectedRangeValue;
using platform::SimSelectionAccessibility;
using platform::TextRange;
using Element = SimSelectionAccessibility::Element;

constexpr Rect someBounds{{10, 20}, {30, 12}};
const SelectedRangeValue rangeOf3{TextRange{0, 3}};

class SelectionReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::mainQueue().setDriver(wake_);
        SelectionReader::setLastFailureReason("not attempted");
        editor_ = platform_.world().addApp("org.example.editor", "Editor");
        platform_.world().setFrontmost(editor_->pid());
    }
    void TearDown() override { platform::mainQueue().setDriver(nullptr); }

    // A focused element with `value` in the editor.
    std::uint64_t focus(Element value) {
        const auto element = ax_->addElement(ax_->root(editor_->pid()), std::move(value));
        ax_->focus(element);
        return element;
    }

    template <class Result>
    Result deliver(std::optional<Result>& slot) {
        while (!slot) {
            wake_->waitForTasks();
            main_.runUntilIdle();
        }
        return *slot;
    }

    std::optional<std::optional<SelectedText>> read(SelectionReader& reader) {
        std::optional<std::optional<SelectedText>> result;
        int calls = 0;
        reader.read([&](std::optional<SelectedText> text) {
            EXPECT_TRUE(platform::mainQueue().isMainThread());
            ++calls;
            result = std::move(text);
        });
        deliver(result);
        main_.runUntilIdle();
        EXPECT_EQ(calls, 1);
        return result;
    }

    platform::ManualMainLoop main_;
    platform::testing::SimPlatform platform_;
    std::shared_ptr<platform::WaitingMainQueueDriver> wake_ = std::make_shared<platform::WaitingMainQueueDriver>();
    std::shared_ptr<SimSelectionAccessibility> ax_ = std::make_shared<SimSelectionAccessibility>();
    std::optional<platform::SimWorld::App> editor_;
};

struct ReadCase {
    const char* name;
    Element element;
    std::optional<std::string> text;
    std::optional<Rect> bounds;
    std::string failure;  // when no text is found
};

TEST_F(SelectionReaderTest, TriesEachSourceInTurnAndSaysWhichStepFailed) {
    const ReadCase cases[] = {
        {"selected text, bounds of the selected range",
         {.selectedText = "hello", .selectedRange = rangeOf3, .boundsForRange = someBounds},
         "hello",
         someBounds,
         ""},
        {"spaces around the text are kept", {.selectedText = "  hi \n"}, "  hi \n", std::nullopt, ""},
        {"blank selected text falls through to the range",
         {.selectedText = " \n", .selectedRange = rangeOf3, .stringForRange = "abc", .boundsForRange = someBounds},
         "abc",
         someBounds,
         ""},
        {"text markers only",
         {.stringForMarkerRange = "marked", .hasMarkerRange = true, .boundsForMarkerRange = someBounds},
         "marked",
         someBounds,
         ""},
        {"markers come before the range",
         {.selectedRange = rangeOf3,
          .stringForRange = "range",
          .stringForMarkerRange = "marker",
          .hasMarkerRange = true},
         "marker",
         std::nullopt,
         ""},
        {"bounds of no size are none",
         {.selectedText = "x", .selectedRange = rangeOf3, .boundsForRange = Rect{{5, 5}, {0, 0}}},
         "x",
         std::nullopt,
         ""},
        {"a caret-like bar counts",
         {.selectedText = "x", .selectedRange = rangeOf3, .boundsForRange = Rect{{5, 5}, {0, 14}}},
         "x",
         Rect{{5, 5}, {0, 14}},
         ""},
        {"everything blank",
         {.role = "AXTextArea", .selectedText = "  \n", .selectedRange = rangeOf3, .stringForRange = "   "},
         std::nullopt,
         std::nullopt,
         "AXTextArea; selected text empty; selection range 3 characters; marker range absent"},
        {"nothing offered",
         {},
         std::nullopt,
         std::nullopt,
         "unknown role; selected text absent; selection range absent; marker range absent"},
        {"unreadable range",
         {.role = "AXWebArea", .selectedRange = SelectedRangeValue{}},
         std::nullopt,
         std::nullopt,
         "AXWebArea; selected text absent; selection range present, unreadable; marker range "
         "absent"},
        {"marker resolving to blank counts characters, not bytes",
         {.role = "AXWebArea", .stringForMarkerRange = "\xC2\xA0 ", .hasMarkerRange = true},
         std::nullopt,
         std::nullopt,
         "AXWebArea; selected text absent; selection range absent; marker range resolved to 2 characters"},
        {"marker resolving to nothing",
         {.role = "AXWebArea", .hasMarkerRange = true},
         std::nullopt,
         std::nullopt,
         "AXWebArea; selected text absent; selection range absent; marker range present but resolved to "
         "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionReader::setLastFailureReason("before");
        ax_->update(focus({}), c.element);
        const auto found = SelectionReader::readSynchronously(*ax_, platform::seconds(0.3));
        ASSERT_EQ(found.has_value(), c.text.has_value());
        if (found) {
            EXPECT_EQ(found->text, *c.text);
            EXPECT_EQ(found->bounds, c.bounds);
            EXPECT_EQ(SelectionReader::lastFailureReason(), "before");
        } else {
            EXPECT_EQ(SelectionReader::lastFailureReason(), c.failure);
        }
    }
}

TEST_F(SelectionReaderTest, NoFocusOrAHungApplicationMeansNothingIsFocused) {
    EXPECT_FALSE(SelectionReader::readSynchronously(*ax_, platform::seconds(0.3)));
    EXPECT_EQ(SelectionReader::lastFailureReason(), "nothing is focused system-wide");

    focus({.selectedText = "text"});
    ax_->setHung(editor_->pid(), true);
    SelectionReader::setLastFailureReason("");
    EXPECT_FALSE(SelectionReader::readSynchronously(*ax_, platform::seconds(0.3)));
    EXPECT_EQ(SelectionReader::lastFailureReason(), "nothing is focused system-wide");
}

TEST_F(SelectionReaderTest, ReadDeliversOnTheMainThreadWithTheApplicationFrontmostThen) {
    EXPECT_EQ(platform::selectionAccessibility().get(), &platform_.selection());
    SelectionReader reader(ax_);
    EXPECT_EQ(SelectionReader::lastFailureReason(), "not attempted");
    focus({.selectedText = "picked", .selectedRange = rangeOf3, .boundsForRange = someBounds});

    EXPECT_EQ(read(reader), std::optional(SelectedText{"picked", someBounds, "Editor", editor_->pid()}));
    EXPECT_EQ(SelectionReader::lastFailureReason(), "not attempted");
    for (const auto timeout : ax_->timeouts()) EXPECT_EQ(timeout, platform::seconds(0.3));

    // The name is the one frontmost at delivery, not the one read.
    const auto browser = platform_.world().addApp("org.example.browser", "Browser");
    platform_.world().setFrontmost(browser.pid());
    EXPECT_EQ(read(reader)->value().appName, "Browser");

    platform_.world().setFrontmost(std::nullopt);
    EXPECT_EQ(read(reader)->value().appName, std::nullopt);

    ax_->clearSessionFocus();
    EXPECT_FALSE(read(reader)->has_value());
    EXPECT_EQ(SelectionReader::lastFailureReason(), "nothing is focused system-wide");
}

TEST_F(SelectionReaderTest, DescribesTheFocusedElementOfTheFirstOtherActiveApplication) {
    platform_.bundle().bundleIdentifier = "com.veskor.pellory";
    const auto own = platform_.world().addApp("com.veskor.pellory", "Pellory");
    ax_->focus(ax_->addElement(ax_->root(own.pid()), {.role = "AXWindow"}));
    const auto editorField = focus({});

    struct Case {
        const char* name;
        Element element;
        std::string line;
    };
    const Case cases[] = {
        {"every attribute",
         {.role = "AXTextArea",
          .selectedText = "e\xCC\x81t\xC3\xA9",
          .selectedRange = rangeOf3,
          .stringForMarkerRange = "abc",
          .hasMarkerRange = true,
          .attributeNames = std::vector<std::string>{"AXRole", "AXSelectedText", "AXValue", "AXStartTextMarker"}},
         "Editor; role=AXTextArea; selected text=3 characters; selection range present; "
         "marker range present, resolves to 3 characters; supports AXSelectedText, AXStartTextMarker"},
        {"nothing offered",
         {.hasMarkerRange = true, .attributeNames = std::vector<std::string>{"AXRole", "AXValue"}},
         "Editor; role=unknown; selected text absent; selection range absent; marker range "
         "present, but no string for it; supports no selection attributes at all (2 attributes)"},
        {"accessibility-bus interfaces",
         {.role = "text",
          .attributeNames = std::vector<std::string>{"org.a11y.atspi.Accessible", "org.a11y.atspi.Component",
                                                     "org.a11y.atspi.Text", "org.a11y.atspi.EditableText"}},
         "Editor; role=text; selected text absent; selection range absent; marker range absent; "
         "supports org.a11y.atspi.Text, org.a11y.atspi.EditableText"},
        {"names unreadable",
         {.role = "AXGroup"},
         "Editor; role=AXGroup; selected text absent; selection range absent; marker range absent"},
    };
    SelectionReader reader(ax_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ax_->update(editorField, c.element);
        std::optional<std::string> line;
        reader.describeSelectionSupport([&](std::string text) { line = std::move(text); });
        EXPECT_EQ(deliver(line), c.line);
    }

    // With only this program active, the frontmost one (this program) is asked.
    platform_.world().setFrontmost(own.pid());
    std::optional<std::string> line;
    reader.describeSelectionSupport([&](std::string text) { line = std::move(text); });
    EXPECT_EQ(deliver(line).substr(0, 22), "Pellory; role=AXWindow");
}

TEST_F(SelectionReaderTest, DescriptionWithoutAnApplicationOrAFocusedElement) {
    SelectionReader reader(ax_);
    std::optional<std::string> line;
    reader.describeSelectionSupport([&](std::string text) { line = std::move(text); });
    EXPECT_EQ(deliver(line), "Editor: no focused element — is accessibility enabled?");

    platform_.world().setFrontmost(std::nullopt);
    platform_.world().quitApp(editor_->pid());
    line.reset();
    reader.describeSelectionSupport([&](std::string text) { line = std::move(text); });
    EXPECT_EQ(deliver(line), "no frontmost app to ask");
}

}  // namespace
}  // namespace pellory::selection

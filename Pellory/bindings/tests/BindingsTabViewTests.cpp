#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "MouseGestureKit/MouseGestureEngine.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/bindings/BindingRows.h"
#include "Pellory/bindings/BindingsPane.h"
#include "Pellory/bindings/EditorSheet.h"
#include "Pellory/bindings/EngineWarning.h"
#include "Pellory/bindings/GestureEditor.h"
#include "Pellory/bindings/MappingEditor.h"
#include "Pellory/bindings/MouseGestureEditor.h"
#include "Pellory/bindings/tests/BindingsTabFixture.h"
#include "Pellory/testing/ViewInspection.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "gestures/GestureEngine.h"

namespace pellory::bindingstests {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

class BindingsPaneTest : public BindingsTabTest {
protected:
    ~BindingsPaneTest() override { pane.reset(); }

    BindingsPane& show() {
        environment = environmentOf(coordinator);
        pane = std::make_unique<BindingsPane>(environment);
        pane->resize(660, 900);
        pane->show();
        main.runUntilIdle();  // the sections after the first come one a turn
        pellory::testing::settle(pane.get());
        return *pane;
    }
    template <class T = QWidget>
    T* find(const char* name) {
        auto* widget = pane->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no widget named " << name;
        return widget;
    }
    bool shows(const char* name) { return find(name)->isVisibleTo(pane.get()); }
    void choose(BindingDevice device) {
        find<QToolButton>(("bindings-device-" + std::string(BindingDevices::rawValue(device))).c_str())->click();
    }
    std::vector<std::string> titles() {
        std::vector<std::string> shown;
        for (auto* row : pane->rows()) shown.push_back(row->findChild<QLabel*>("binding-title")->text().toStdString());
        return shown;
    }
    BindingRow* row(std::size_t index) { return pane->rows().at(index); }
    // Answers the open confirmation with one of its buttons.
    void answer(const char* button) {
        ASSERT_NE(pane->confirmation(), nullptr);
        pane->confirmation()->findChild<QPushButton*>(button)->click();
    }

    ViewEnvironment environment;
    std::unique_ptr<BindingsPane> pane;
};

// On sway the keyboard list says that keys from another keymap do not reach its shortcuts; no
// other list, and no other desktop, has the note.
TEST_F(BindingsPaneTest, OnSwayTheKeyboardListSaysKeysOfAnotherKeymapDoNotReachIt) {
    const auto note = [&] { return pane->findChild<QLabel*>("bindings-keymap-note"); };
    show();
    EXPECT_EQ(note(), nullptr);

    sim.permissions().setInputRoute(platform::InputRoute::sway);
    coordinator->permissions()->refresh();
    readPermissions();
    show();
    ASSERT_NE(note(), nullptr);
    EXPECT_TRUE(note()->isVisibleTo(pane.get()));
    EXPECT_EQ(note()->text().toStdString(),
              "On sway, keys typed by an on-screen keyboard, remote input or a typing tool come with a keymap of their "
              "own and do not reach these shortcuts.");
    choose(BindingDevice::trackpad);
    EXPECT_FALSE(note()->isVisibleTo(pane.get()));
    choose(BindingDevice::keyboard);
    EXPECT_TRUE(note()->isVisibleTo(pane.get()));
}

TEST(BindingsPaneLayout, ListHeightFollowsTheRowCountBetweenTwoAndNine) {
    for (const auto& [rows, height] :
         std::vector<std::pair<std::size_t, int>>{{1, 92}, {2, 92}, {3, 134}, {8, 344}, {9, 386}, {12, 386}})
        EXPECT_EQ(listHeight(rows), height) << rows;
    EXPECT_EQ(listHeight(1, 50), 108) << "rows grown for larger text";
}

// The warning comes with the tab, the list and the trackpad's inspector one a turn after in their
// places, each showing the state of the moment.
TEST_F(BindingsPaneTest, TheSectionsComeOneATurnInTheirPlaces) {
    for (const auto device : {BindingDevice::keyboard, BindingDevice::trackpad}) {
        SCOPED_TRACE(std::string(BindingDevices::rawValue(device)));
        environment = environmentOf(coordinator);
        pane = std::make_unique<BindingsPane>(environment);
        pane->resize(660, 900);
        pane->show();
        pane->setDevice(device);
        auto* column = find("engine-warning-section")->parentWidget()->layout();
        const auto placed = [column] {
            std::vector<std::string> names;
            for (int i = 0; i < column->count(); ++i)
                if (QWidget* widget = column->itemAt(i)->widget()) names.push_back(widget->objectName().toStdString());
            return names;
        };
        EXPECT_EQ(placed(), std::vector<std::string>{"engine-warning-section"});
        EXPECT_TRUE(pane->rows().empty());
        std::size_t turns = 0;
        for (auto before = placed().size(); platform::mainQueue().drain() > 0; before = placed().size()) {
            ++turns;
            EXPECT_LE(placed().size(), before + 1) << "on turn " << turns;
        }
        EXPECT_GE(turns, 2u);
        EXPECT_EQ(placed(),
                  (std::vector<std::string>{"engine-warning-section", "bindings-section", "touch-inspector-section"}));
        EXPECT_TRUE(find("bindings-section")->isVisible());
        EXPECT_EQ(find("touch-inspector-section")->isVisible(), device == BindingDevice::trackpad);
        EXPECT_EQ(find<QGroupBox>("bindings-section")->title().toStdString(), BindingsPaneText::of(device).header);
        EXPECT_EQ(pane->rows().size(), device == BindingDevice::keyboard ? keys.size() : pads.size());
    }
}

// A tab closed before its sections came takes them with it: a later change of the store reaches
// nothing.
TEST_F(BindingsPaneTest, ATabGoneBeforeItsSectionsCameLeavesNothingBehind) {
    environment = environmentOf(coordinator);
    pane = std::make_unique<BindingsPane>(environment);
    pane->show();
    pane.reset();
    EXPECT_NO_FATAL_FAILURE(main.runUntilIdle());
    store->replaceAll({});
    EXPECT_NO_FATAL_FAILURE(main.runUntilIdle());
}

TEST(BindingsPaneLayout, CtrlStandsForTheCommandKey) {
    struct Case {
        Qt::KeyboardModifiers held;
        bool shift, command;
    };
    for (const auto& c : std::vector<Case>{{Qt::NoModifier, false, false},
                                           {Qt::ShiftModifier, true, false},
                                           {Qt::ControlModifier, false, true},
                                           {Qt::ShiftModifier | Qt::ControlModifier, true, true},
                                           {Qt::MetaModifier | Qt::AltModifier, false, false}}) {
        const auto modifiers = clickModifiers(c.held);
        EXPECT_EQ(modifiers.shift, c.shift);
        EXPECT_EQ(modifiers.command, c.command);
    }
}

TEST_F(BindingsPaneTest, EachDeviceShowsItsListOrItsEmptyState) {
    store->replaceAll({keys[0], strokes[0], keys[1]});
    struct Case {
        BindingDevice device;
        std::vector<std::string> rows;
        const char* header;
        const char* emptyTitle;
        const char* emptyDescription;
        const char* add;
    };
    show();
    for (const auto& c : std::vector<Case>{
             {BindingDevice::trackpad,
              {},
              "Trackpad Gestures",
              "No Trackpad Gestures",
              "Bind three-, four- or five-finger swipes, taps and pinches.",
              "Add Gesture"},
             {BindingDevice::keyboard,
              {"Left", keys[1].action.displayString()},
              "Shortcuts",
              nullptr,
              nullptr,
              nullptr},
             {BindingDevice::mouse, {"Back"}, "Mouse Gestures", nullptr, nullptr, nullptr},
         }) {
        choose(c.device);
        SCOPED_TRACE(c.header);
        EXPECT_EQ(find<QGroupBox>("bindings-section")->title(), c.header);
        EXPECT_EQ(shows("bindings-empty"), c.rows.empty());
        EXPECT_EQ(shows("bindings-list"), !c.rows.empty());
        EXPECT_EQ(titles(), c.rows);
        if (c.emptyTitle) {
            EXPECT_EQ(find<QLabel>("bindings-empty-title")->text(), c.emptyTitle);
            EXPECT_EQ(find<QLabel>("bindings-empty-description")->text(), c.emptyDescription);
            EXPECT_EQ(find<QPushButton>("bindings-empty-add")->text(), c.add);
        }
        for (auto* always : {"bindings-add", "bindings-remove", "bindings-restore", "bindings-hint"})
            EXPECT_TRUE(shows(always)) << always;
        EXPECT_EQ(shows("touch-inspector-section"), c.device == BindingDevice::trackpad);
    }
    EXPECT_EQ(find<QLabel>("bindings-hint")->text(),
              "Double-click to edit \u00b7 Shift or Ctrl click for multiple \u00b7 Delete removes.");
}

TEST_F(BindingsPaneTest, TheListAsksForNineRowsAndScrollsTheRest) {
    std::vector<Mapping> many;
    for (std::uint16_t key = 0; key < 12; ++key) many.push_back(shortcut("Key " + std::to_string(key), key));
    store->replaceAll({many.front()});
    show();
    auto* list = find<QListWidget>("bindings-list");
    EXPECT_EQ(list->sizeHint().height(), 92);
    store->replaceAll(many);
    pellory::testing::settle(pane.get());
    EXPECT_EQ(list->sizeHint().height(), 386);
    EXPECT_EQ(list->count(), 12);
    pane->resize(660, 520);
    pellory::testing::settle(pane.get());
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
}

// The list is the pane's one scrolled area: no scroll area holds it, a taller window gives all its
// extra height to the list, and the buttons and the hint stay in view under it.
TEST_F(BindingsPaneTest, TheListGrowsWithTheWindowAndIsTheOnlyScrolledArea) {
    std::vector<Mapping> many;
    for (std::uint16_t key = 0; key < 12; ++key) many.push_back(shortcut("Key " + std::to_string(key), key));
    store->replaceAll(many);
    show();
    auto* list = find<QListWidget>("bindings-list");
    const auto listHeightAt = [&](int windowHeight) {
        pane->resize(660, windowHeight);
        pellory::testing::settle(pane.get());
        return list->height();
    };
    const int shortList = listHeightAt(520);
    const int tallList = listHeightAt(900);
    EXPECT_EQ(tallList - shortList, 380);
    EXPECT_GT(tallList, listHeight(12));
    const QRect hint(find("bindings-hint")->mapTo(pane.get(), QPoint(0, 0)), find("bindings-hint")->size());
    EXPECT_LE(hint.bottom(), pane->height());

    for (int height : {520, 900}) {
        SCOPED_TRACE(height);
        listHeightAt(height);
        for (QWidget* above = list->parentWidget(); above; above = above->parentWidget()) {
            EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(above), nullptr) << above->objectName().toStdString();
        }
        std::vector<QScrollBar*> shown;
        for (auto* bar : pane->findChildren<QScrollBar*>())
            if (bar->isVisibleTo(pane.get()) && bar->orientation() == Qt::Vertical) shown.push_back(bar);
        ASSERT_EQ(shown.size(), height == 520 ? 1u : 0u);
        if (!shown.empty()) {
            EXPECT_EQ(shown.front(), list->verticalScrollBar());
        }
    }

    // An empty list's section keeps its own height; the room goes below it.
    choose(BindingDevice::trackpad);
    pellory::testing::settle(pane.get());
    auto* section = find("bindings-section");
    ASSERT_TRUE(section->hasHeightForWidth());
    EXPECT_EQ(section->height(), section->heightForWidth(section->width()));
}

TEST_F(BindingsPaneTest, TheEngineWarningShowsOnTheKeyboardWhileTheEngineHasAnError) {
    show();
    EXPECT_FALSE(shows("engine-warning-section"));
    withholdPermission();
    coordinator->inputEngines()->startEngines();
    answerTapStarts();
    readPermissions();
    ASSERT_TRUE(coordinator->inputEngines()->engineError());
    EXPECT_TRUE(shows("engine-warning-section"));
    EXPECT_EQ(find<QLabel>("engine-warning-explanation")->text().toStdString(),
              "Pellory needs Input Access permission. Required for keyboard shortcuts. Also lets Pellory move and "
              "resize windows and send keystrokes to other apps.");
    for (auto* button : {"engine-warning-grant", "engine-warning-settings", "engine-warning-retry"})
        EXPECT_TRUE(shows(button)) << button;
    for (auto device : {BindingDevice::trackpad, BindingDevice::mouse}) {
        choose(device);
        EXPECT_FALSE(shows("engine-warning-section"));
    }
    choose(BindingDevice::keyboard);
    EXPECT_TRUE(shows("engine-warning-section"));

    // With the permission granted, Retry starts the engine and the banner goes.
    grantPermission();
    find<QPushButton>("engine-warning-retry")->click();
    EXPECT_EQ(coordinator->inputEngines()->engineError(), std::nullopt);
    EXPECT_FALSE(shows("engine-warning-section"));
}

// The window manager holds Ctrl+Alt+Left: its row and the banner say so in a sentence, on the keyboard
// only, until the combination is free again.
// A binding that opens an application names it as its desktop entry does, once the entry is read
// off the main thread; an application no longer installed keeps its identifier.
TEST_F(BindingsPaneTest, ABindingThatOpensAnAppNamesItByItsInstalledName) {
    sim.world().installApp("org.xfce.mousepad", "Mousepad",
                           platform::URL::fileURL("/usr/share/applications/org.xfce.mousepad.desktop"));
    auto unnamed = shortcut("", 30);
    unnamed.action = ActionSpec::launchOrActivate("org.xfce.mousepad");
    auto named = shortcut("Notes", 31);
    named.action = ActionSpec::launchOrActivate("org.xfce.mousepad");
    auto gone = shortcut("", 32);
    gone.action = ActionSpec::launchOrActivate("org.example.Gone");
    store->replaceAll({unnamed, named, gone});
    platform::testing::ManualWork work;
    show();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Open org.xfce.mousepad", "Notes", "Open org.example.Gone"}))
        << "until the entries are read";
    work.runAll();
    main.runUntilIdle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Open Mousepad", "Notes", "Open org.example.Gone"}));
    EXPECT_EQ(row(1)->findChild<QLabel*>("binding-action")->text().toStdString(), "Open Mousepad");
}

TEST_F(BindingsPaneTest, AShortcutAnotherProgramHoldsIsNamedOnItsRowAndInTheBanner) {
    show();
    coordinator->inputEngines()->startEngines();
    answerTapStarts();
    const std::string sentence =
        "Ctrl+Alt+Left is taken by another program (usually the window manager), so this shortcut does not act.";
    const auto heldLine = [&](std::size_t index) {
        auto* line = row(index)->findChild<QLabel*>("binding-held-elsewhere");
        return line->isVisibleTo(row(index)) ? line->text().toStdString() : std::string();
    };
    sim.events().holdElsewhere(
        {.keyDowns = {{.keyCode = 123, .flags = platform::ModifierFlags::control | platform::ModifierFlags::option}}});
    main.runUntilIdle();
    EXPECT_EQ(coordinator->inputEngines()->shortcutsHeldElsewhere(), (std::vector<HotkeySpec>{{123, Modifiers(12)}}));

    EXPECT_TRUE(shows("engine-warning-section"));
    EXPECT_EQ(find<QLabel>("engine-warning-title")->text().toStdString(), "Some shortcuts do not act");
    EXPECT_EQ(find<QLabel>("engine-warning-explanation")->text().toStdString(), sentence);
    EXPECT_FALSE(shows("engine-warning-grant")) << "no permission mends it";
    EXPECT_TRUE(shows("engine-warning-try-again"));
    EXPECT_FALSE(shows("engine-warning-retry")) << "the engine runs: restarting it mends nothing";
    EXPECT_EQ(heldLine(0), sentence);
    EXPECT_EQ(row(0)->findChild<QLabel*>("binding-conflict")->toolTip().toStdString(), sentence);
    EXPECT_EQ(heldLine(2), "");
    pellory::testing::settle(pane.get());
    pellory::testing::saveScreenshot(pane.get(), "bindings-held-elsewhere");
    choose(BindingDevice::mouse);
    EXPECT_FALSE(shows("engine-warning-section"));
    choose(BindingDevice::keyboard);

    sim.events().holdElsewhere({});
    main.runUntilIdle();
    EXPECT_FALSE(shows("engine-warning-section"));
    EXPECT_EQ(heldLine(0), "");
}

// The window manager lets the key go without a word, as X11 does: "Try again" asks for it, and
// the row and the banner clear once the answer comes.
TEST_F(BindingsPaneTest, TryAgainTakesAShortcutAnotherProgramLetGoOf) {
    show();
    coordinator->inputEngines()->startEngines();
    answerTapStarts();
    const platform::Swallowable held{
        .keyDowns = {{.keyCode = 123, .flags = platform::ModifierFlags::control | platform::ModifierFlags::option}}};
    sim.events().holdElsewhere(held);
    main.runUntilIdle();
    ASSERT_TRUE(shows("engine-warning-try-again"));

    sim.events().letGoSilently({});
    main.runUntilIdle();
    EXPECT_TRUE(shows("engine-warning-section")) << "nothing said it is free";
    find<QPushButton>("engine-warning-try-again")->click();
    main.runUntilIdle();
    EXPECT_EQ(coordinator->inputEngines()->shortcutsHeldElsewhere(), std::vector<HotkeySpec>{});
    EXPECT_FALSE(shows("engine-warning-section"));
}

TEST(EngineWarningContentTests, ExplanationAndWhatShowsWithIt) {
    struct Case {
        std::optional<Permission> blocking;
        EngineWarningContent content;
    };
    const std::string failure = "The event tap could not be created.";
    for (const auto& c : std::vector<Case>{
             {std::nullopt, {failure, std::nullopt}},
             {Permission::accessibility,
              {"Pellory needs Input Access permission. Required for keyboard shortcuts. Also lets Pellory move and "
               "resize windows and send keystrokes to other apps.",
               Permission::accessibility}},
             {Permission::inputMonitoring,
              {"Pellory needs Input Devices permission. Optional. Pellory works without this once Input Access is "
               "granted.",
               Permission::inputMonitoring}},
         })
        EXPECT_EQ(engineWarningContent(failure, c.blocking, "Pellory"), c.content);
}

TEST_F(BindingsPaneTest, WhereNothingCanBeOpenedTheBannerSaysHowToAllowIt) {
    withholdPermission();
    coordinator->inputEngines()->startEngines();
    answerTapStarts();
    readPermissions();
    show();
    EXPECT_FALSE(shows("engine-warning-help"));
    sim.permissions().setOpensSettings(true);
    find<QAbstractButton>("engine-warning-settings")->click();
    EXPECT_FALSE(shows("engine-warning-help"));
    sim.permissions().setOpensSettings(false);
    find<QAbstractButton>("engine-warning-settings")->click();
    EXPECT_TRUE(shows("engine-warning-help"));
    EXPECT_EQ(find<QLabel>("engine-warning-help")->text().toStdString(),
              sim.permissions().helpText(platform::PermissionKind::accessibility));
    EXPECT_EQ(sim.permissions().settingsOpened(),
              (std::vector{platform::PermissionKind::accessibility, platform::PermissionKind::accessibility}));
}

TEST_F(BindingsPaneTest, TheContextMenuDeletesOnlyItsRow) {
    show();
    pane->selectAll();
    auto* menu = pane->contextMenu(row(2)->mapping());
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Edit\u2026");
    EXPECT_EQ(actions[1]->text(), "Delete");
    actions[1]->trigger();
    ASSERT_NE(pane->confirmation(), nullptr);
    EXPECT_EQ(pane->confirmation()->text().toStdString(), "Delete \u201cUp\u201d?");
    EXPECT_EQ(pane->confirmation()->informativeText(), "Undo Delete (Ctrl+Z) brings it back until the next delete.");
    answer("delete-confirm");
    EXPECT_EQ(pane->state().pendingDelete, std::nullopt);
    auto left = keys;
    left.erase(left.begin() + 2);
    EXPECT_EQ(pane->state().rows(), left);
    EXPECT_EQ(pane->state().selection, idsOf(left)) << "the other selected rows stay selected";
}

TEST_F(BindingsPaneTest, CancellingTheConfirmationKeepsEverything) {
    show();
    pane->click(*row(0));
    find<QToolButton>("bindings-remove")->click();
    answer("delete-cancel");
    EXPECT_EQ(pane->state().pendingDelete, std::nullopt);
    EXPECT_EQ(pane->state().rows(), keys);
    EXPECT_FALSE(shows("bindings-undo"));
}

TEST_F(BindingsPaneTest, KeysOfTheListSelectAllAndDeleteOnlyWhatIsSelected) {
    show();
    auto* list = find<QListWidget>("bindings-list");
    EXPECT_FALSE(find<QToolButton>("bindings-remove")->isEnabled());
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(pane->confirmation(), nullptr) << "nothing selected, nothing to confirm";
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(pane->state().selection, idsOf(keys));
    for (int i = 0; i < list->count(); ++i) EXPECT_TRUE(list->item(i)->isSelected()) << i;
    EXPECT_TRUE(find<QToolButton>("bindings-remove")->isEnabled());
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_NE(pane->confirmation(), nullptr);
    EXPECT_EQ(pane->confirmation()->text(), "Delete 5 shortcuts?");
}

TEST_F(BindingsPaneTest, ClickingARowSelectsItAndDoubleClickingOpensItsEditor) {
    show();
    struct Case {
        BindingDevice device;
        Mapping mapping;
        bool (*matches)(EditorSheet*);
    };
    for (const auto& c : std::vector<Case>{
             {BindingDevice::keyboard, keys[2],
              [](EditorSheet* s) { return dynamic_cast<MappingEditor*>(s) != nullptr; }},
             {BindingDevice::trackpad, pads[1],
              [](EditorSheet* s) { return dynamic_cast<GestureEditor*>(s) != nullptr; }},
             {BindingDevice::mouse, strokes[1],
              [](EditorSheet* s) { return dynamic_cast<MouseGestureEditor*>(s) != nullptr; }},
         }) {
        choose(c.device);
        BindingRow* target = nullptr;
        for (auto* shown : pane->rows())
            if (shown->mapping().id == c.mapping.id) target = shown;
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton);
        EXPECT_EQ(pane->state().selection, (std::unordered_set{c.mapping.id}));
        EXPECT_EQ(target->findChild<QLabel*>("binding-title")->foregroundRole(), QPalette::HighlightedText);
        QTest::mouseDClick(target, Qt::LeftButton);
        ASSERT_NE(pane->editor(), nullptr);
        EXPECT_TRUE(c.matches(pane->editor()));
        EXPECT_FALSE(pane->editor()->isNew());
        EXPECT_EQ(pane->state().editing, (EditorTarget{c.mapping, false}));
        pane->editor()->reject();
        EXPECT_EQ(pane->editor(), nullptr);
        EXPECT_EQ(pane->state().editing, std::nullopt);
    }
}

TEST_F(BindingsPaneTest, AddingOpensTheDevicesDraftAsNew) {
    store->replaceAll({keys[0]});
    show();
    struct Case {
        BindingDevice device;
        const char* button;
        Trigger trigger;
    };
    for (const auto& c : std::vector<Case>{
             {BindingDevice::keyboard, "bindings-add", HotkeySpec{}},
             {BindingDevice::trackpad, "bindings-empty-add", GestureSpec{3, GestureKind::swipe, GestureDirection::up}},
             {BindingDevice::mouse, "bindings-add", MouseGestureSpec{}},
         }) {
        choose(c.device);
        find<QAbstractButton>(c.button)->click();
        ASSERT_NE(pane->editor(), nullptr);
        EXPECT_TRUE(pane->editor()->isNew());
        EXPECT_EQ(pane->editor()->confirmButton()->text(), "Add");
        ASSERT_TRUE(pane->state().editing);
        EXPECT_EQ(pane->state().editing->mapping.trigger, c.trigger);
        auto* open = pane->editor();
        pane->edit(keys[0]);
        EXPECT_EQ(pane->editor(), open) << "one sheet at a time";
        EXPECT_TRUE(pane->state().editing->isNew);
        pane->editor()->reject();
    }
    EXPECT_EQ(store->mappings().size(), 1u) << "a cancelled draft never reaches the store";
}

TEST_F(BindingsPaneTest, UndoDeleteShowsOnlyOnTheDeviceThatLostBindings) {
    show();
    pane->click(*row(1));
    find<QToolButton>("bindings-remove")->click();
    answer("delete-confirm");
    auto* undo = find<QToolButton>("bindings-undo");
    EXPECT_TRUE(shows("bindings-undo"));
    EXPECT_EQ(undo->toolTip(), "Puts back the shortcut deleted a moment ago.");
    EXPECT_EQ(undo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    choose(BindingDevice::trackpad);
    EXPECT_FALSE(shows("bindings-undo"));
    choose(BindingDevice::keyboard);
    undo->click();
    EXPECT_EQ(pane->state().rows(), keys);
    EXPECT_FALSE(shows("bindings-undo"));
}

TEST_F(BindingsPaneTest, TheRestoreCaptionSaysWhatWasAddedUntilTheDeviceChanges) {
    show();
    auto* restore = find<QToolButton>("bindings-restore");
    EXPECT_EQ(restore->toolTip(), "Adds back any example shortcut or gesture that is missing. Your own are untouched.");
    EXPECT_FALSE(shows("bindings-restored"));
    restore->click();
    EXPECT_EQ(find<QLabel>("bindings-restored")->text(), "All examples present");
    store->remove(idsOf(examples));
    restore->click();
    EXPECT_EQ(find<QLabel>("bindings-restored")->text(), "Added 2");
    EXPECT_TRUE(shows("bindings-restored"));
    choose(BindingDevice::mouse);
    EXPECT_FALSE(shows("bindings-restored"));
}

TEST_F(BindingsPaneTest, LeavingTheTabResumesMouseThenTrackpadGestures) {
    show();
    const auto& engines = coordinator->inputEngines();
    // Both engines' notes in one log, in the order they were written.
    engines->mouseGestures()->onNote = [this](const std::string& text) { diagnostics.note("mouse", text); };
    engines->gestures()->setSuspended(true);
    engines->mouseGestures()->setSuspended(true);
    pane->hide();
    EXPECT_FALSE(engines->gestures()->isSuspended());
    EXPECT_FALSE(engines->mouseGestures()->isSuspended());
    const std::string written = notes();
    const auto mouse = written.find("[mouse] watching again");
    const auto trackpad = written.find("[gesture] running gestures again");
    ASSERT_NE(mouse, std::string::npos) << written;
    ASSERT_NE(trackpad, std::string::npos);
    EXPECT_LT(mouse, trackpad);
}

TEST_F(BindingsPaneTest, RowsShowTriggerTitleAndActionAndSwitchTheBindingOff) {
    show();
    // Unnamed: the action is the title and is not repeated.
    auto* unnamed = row(1);
    EXPECT_EQ(unnamed->findChild<QLabel*>("binding-trigger")->text().left(9), QStringLiteral("Ctrl+Alt+"));
    EXPECT_EQ(unnamed->findChild<QLabel*>("binding-title")->text(), q(keys[1].action.displayString()));
    EXPECT_FALSE(unnamed->findChild<QLabel*>("binding-action")->isVisibleTo(unnamed));
    auto* named = row(0);
    EXPECT_EQ(named->findChild<QLabel*>("binding-action")->text(), q(keys[0].action.displayString()));
    EXPECT_TRUE(named->findChild<QLabel*>("binding-action")->isVisibleTo(named));

    auto opacity = [](BindingRow* shown) {
        return static_cast<QGraphicsOpacityEffect*>(shown->graphicsEffect())->opacity();
    };
    EXPECT_EQ(opacity(unnamed), 0.5);
    EXPECT_EQ(opacity(named), 1.0);
    QTest::mouseClick(named->findChild<QCheckBox*>("binding-enabled"), Qt::LeftButton);
    EXPECT_FALSE(store->mappings().front().isEnabled);
    EXPECT_EQ(row(0), named) << "the row is redrawn in place";
    EXPECT_EQ(opacity(named), 0.5);
    EXPECT_TRUE(pane->state().selection.empty()) << "the switch is not a click on the row";
}

TEST_F(BindingsPaneTest, GestureRowsShowScopeAndStrokes) {
    auto scoped = pads[0];
    scoped.scope = GestureScope::app("org.example.Editor", "Editor");
    auto everywhere = pads[1];
    everywhere.scope = GestureScope::everywhere();
    store->replaceAll({scoped, everywhere, strokes[0]});
    show();
    choose(BindingDevice::trackpad);
    auto* first = row(0);
    EXPECT_EQ(first->findChild<QLabel*>("binding-trigger")->text(), "3-finger swipe up");
    EXPECT_EQ(first->findChild<QLabel*>("binding-scope")->text(), "In Editor");
    EXPECT_TRUE(first->findChild<QLabel*>("binding-scope")->isVisibleTo(first));
    EXPECT_TRUE(first->findChild<QLabel*>("binding-action")->isVisibleTo(first));
    EXPECT_FALSE(row(1)->findChild<QLabel*>("binding-scope")->isVisibleTo(row(1)));
    choose(BindingDevice::mouse);
    EXPECT_EQ(row(0)->findChild<QLabel*>("binding-trigger")->text(), QString::fromUtf8("Mouse \u2190"));
    EXPECT_FALSE(row(0)->findChild<QLabel*>("binding-conflict")->isVisibleTo(row(0)));
}

// Copy and Close window name the keys they type, and a terminal's own; a typed keystroke types
// what its row says wherever it goes.
TEST(BindingRowTextTests, AKeystrokeRowSaysWhatItTypesAndWhereTheKeysDiffer) {
    platform::testing::SimPlatform sim;  // a keystroke's name reads the keyboard's layout
    const auto row = [](const ActionSpec& action) {
        const Mapping mapping{platform::UUID::random(),
                              "",
                              Trigger(HotkeySpec{8, Modifiers{Modifiers::control}}),
                              action,
                              true,
                              std::nullopt};
        return BindingRowText::title(mapping, {});
    };
    EXPECT_EQ(row(ActionSpec::system(SystemCommand::copy)), "Copy (Ctrl+C; Ctrl+Shift+C in a terminal)");
    EXPECT_EQ(row(ActionSpec::system(SystemCommand::closeWindow)),
              ActionSpec::system(SystemCommand::closeWindow).displayString() + " (Ctrl+W; Ctrl+Shift+W in a terminal)");
    const auto typed = ActionSpec::sendKeystroke({8, Modifiers{Modifiers::control}});
    EXPECT_EQ(row(typed), typed.displayString());
}

TEST(BindingRowTextTests, TheDesktopsGestureIsFlaggedOnlyOnEnabledTrackpadBindings) {
    SystemGestureSettings overview;
    overview.threeFingerVertical = true;
    overview.missionControl = true;
    const std::string warning =
        "Your desktop also uses this gesture for Activities overview. The desktop keeps this gesture for itself and "
        "has no setting to turn it off, so use a different finger count.";
    struct Case {
        Mapping mapping;
        SystemGestureSettings settings;
        std::optional<std::string> warning;
    };
    for (const auto& c : std::vector<Case>{
             {swipe("", 3, GestureDirection::up), overview, warning},
             {swipe("", 3, GestureDirection::up, false), overview, std::nullopt},
             {swipe("", 3, GestureDirection::up), SystemGestureSettings{}, std::nullopt},
             {swipe("", 4, GestureDirection::up), overview, std::nullopt},
             {stroke("", {GestureDirection::up}), overview, std::nullopt},
         })
        EXPECT_EQ(BindingRowText::conflictWarning(c.mapping, c.settings), c.warning)
            << c.mapping.trigger.displayString();
}

TEST_F(BindingsPaneTest, NothingIsClippedOrIllegible) {
    withholdPermission();
    coordinator->inputEngines()->startEngines();
    answerTapStarts();
    readPermissions();
    store->replaceAll({keys[0], keys[1], strokes[2]});
    show();
    for (const auto& look : pellory::testing::looks) {
        pellory::testing::ScopedLook scoped(look, shell.appearance);
        for (auto device : BindingDevices::allCases) {
            choose(device);
            // Twice: the rows are measured again once the new font has reached them.
            pellory::testing::settle(pane.get());
            pellory::testing::settle(pane.get());
            const std::string name = std::string(BindingDevices::rawValue(device)) + "-" + look.name;
            EXPECT_EQ(pellory::testing::clippedTexts(pane.get()), std::vector<std::string>{}) << name;
            EXPECT_EQ(pellory::testing::illegibleInk(pane.get()), std::vector<std::string>{}) << name;
            pellory::testing::saveScreenshot(pane.get(), "bindings-" + name);
        }
    }
    // Selected rows are drawn in the selection's colours, which the check above does not know.
    choose(BindingDevice::keyboard);
    pane->click(*row(0));
    pellory::testing::saveScreenshot(pane.get(), "bindings-keyboard-selected");
}

}  // namespace
}  // namespace pellory::bindingstests

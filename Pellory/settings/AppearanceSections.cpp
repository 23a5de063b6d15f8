#include "Pellory/settings/AppearanceSections.h"

#include <QLabel>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <string>

#include "CoreKit/settings/AppSettings.h"
#include "FanKit/FanMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/SessionKind.h"
#include "Pellory/settings/GeneralModel.h"
#include "Pellory/settings/MenuBarLayoutEditor.h"
#include "Pellory/ui/icons/MenuBarGlyph.h"
#include "Pellory/ui/icons/Symbols.h"
#include "Pellory/ui/style/AppearanceController.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace {

template <class Value>
QString optionName(std::string_view prefix, Value value) {
    return TextStyle::text(std::string(prefix) + "-" + std::string(rawValue(value)));
}

}  // namespace

QIcon menuBarIconPreview(MenuBarIconStyle style) {
    if (auto symbol = iconPreviewSymbol(style)) return Symbols::icon(*symbol);
    // Always the outline: the preview shows the style, not whether Keep Awake runs.
    return MenuBarGlyph::image(false);
}

AppearanceSections::AppearanceSections(std::shared_ptr<AppSettings> settings, AppearanceController& appearance,
                                       std::shared_ptr<FanMonitor> fans, std::shared_ptr<AppCoordinator> coordinator,
                                       QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      appearanceController_(appearance),
      fans_(std::move(fans)),
      shownAppearance_(settings_->appearance()),
      coordinator_(std::move(coordinator)) {
    setObjectName("appearance-sections");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* theme = Form::section("Theme", this);
    theme->setObjectName("section-theme");
    appearance_ = new Form::RadioPicker("Appearance", theme);
    appearance_->setObjectName("appearance-picker");
    for (auto value : allAppAppearances)
        appearance_->addOption(static_cast<int>(value), TextStyle::text(displayName(value)),
                               optionName("appearance", value));
    appearance_->chosen = [this](int id) { settings_->setAppearance(static_cast<AppAppearance>(id)); };
    Form::sectionLayout(theme)->addWidget(appearance_);
    Form::sectionLayout(theme)->addWidget(Form::caption(TextStyle::text(GeneralTexts::themeCaption), theme));
    column->addWidget(theme);

    auto* menuBar = Form::section("Tray", this);
    menuBar->setObjectName("section-menu-bar");
    trayCaption_ = Form::caption({}, menuBar);
    Form::sectionLayout(menuBar)->addWidget(trayCaption_);
    refreshTray();
    if (coordinator_) trayChanged_ = coordinator_->trayChanged.connect([this] { refreshTray(); });
    icon_ = new Form::RadioPicker("Icon", menuBar);
    icon_->setObjectName("icon-style-picker");
    for (auto style : allMenuBarIconStyles) {
        auto* option = icon_->addOption(static_cast<int>(style), TextStyle::text(displayName(style)),
                                        optionName("icon-style", style));
        option->setIcon(menuBarIconPreview(style));
        option->setIconSize(QSize(18, 16));
    }
    icon_->chosen = [this](int id) { settings_->setMenuBarIconStyle(static_cast<MenuBarIconStyle>(id)); };
    Form::sectionLayout(menuBar)->addWidget(icon_);
    Form::sectionLayout(menuBar)->addWidget(Form::caption(TextStyle::text(GeneralTexts::iconCaption), menuBar));
    readout_ = new Form::RadioPicker("Beside the icon", menuBar);
    readout_->setObjectName("readout-picker");
    readout_->chosen = [this](int id) { settings_->setMenuBarReadout(static_cast<MenuBarReadout>(id)); };
    Form::sectionLayout(menuBar)->addWidget(readout_);
    readoutCaption_ = Form::caption({}, menuBar);
    readoutCaption_->setObjectName("readout-caption");
    Form::sectionLayout(menuBar)->addWidget(readoutCaption_);
    column->addWidget(menuBar);

    auto* menuItems = Form::section("Menu Items", this);
    menuItems->setObjectName("section-menu-items");
    Form::sectionLayout(menuItems)->addWidget(new MenuBarLayoutEditor(settings_, menuItems));
    column->addWidget(menuItems);

    auto* notepad = Form::section("Notepad", this);
    notepad->setObjectName("section-notepad");
    notepad_ = new Form::RadioPicker("Open the notepad", notepad);
    notepad_->setObjectName("notepad-picker");
    for (auto presentation : allNotepadPresentations)
        notepad_->addOption(static_cast<int>(presentation), TextStyle::text(displayName(presentation)),
                            optionName("notepad", presentation));
    notepad_->chosen = [this](int id) { settings_->setNotepadPresentation(static_cast<NotepadPresentation>(id)); };
    Form::sectionLayout(notepad)->addWidget(notepad_);
    notepadCaption_ = Form::caption({}, notepad);
    notepadCaption_->setObjectName("notepad-caption");
    Form::sectionLayout(notepad)->addWidget(notepadCaption_);
    column->addWidget(notepad);

    connection_ = settings_->changed.connect([this](AppSettings::Setting setting) {
        using S = AppSettings::Setting;
        if (setting == S::appearance && settings_->appearance() != shownAppearance_) {
            shownAppearance_ = settings_->appearance();
            appearanceController_.apply(shownAppearance_);
        }
        if (setting == S::appearance || setting == S::menuBarIconStyle || setting == S::menuBarReadout ||
            setting == S::notepadPresentation)
            refresh();
    });
    // The first reading settles whether the machine has fans, and with it the readout choices.
    if (fans_) fansChanged_ = fans_->changed.connect([this] { refresh(); });
    refresh();
}

AppearanceSections::~AppearanceSections() = default;

void AppearanceSections::refreshTray() {
    // Where no tray shows: what the choices still mean, and how to reach Pellory.
    const auto session = coordinator_ ? sessionKind(*coordinator_) : platform::SessionKind{};
    const char* name = session.item == platform::ItemPlace::nowhere  ? "tray-not-shown"
                       : session.item == platform::ItemPlace::topBar ? "tray-in-top-bar"
                                                                     : "";
    trayCaption_->setObjectName(name);
    trayCaption_->setText(
        TextStyle::text(platform::sessionText(platform::SessionText::trayCaption, session).value_or("")));
    trayCaption_->setVisible(*name != '\0');
}

void AppearanceSections::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || !fans_) return;
    platform::mainQueue().async([weak = std::weak_ptr<FanMonitor>(fans_)] {
        if (auto fans = weak.lock(); fans && !fans->hasRead()) fans->refresh();
    });
}

void AppearanceSections::refresh() {
    const auto state = appearanceState(*settings_, fans_.get());
    appearance_->setChecked(static_cast<int>(state.appearance));
    icon_->setChecked(static_cast<int>(state.iconStyle));

    std::vector<int> choices;
    for (auto readout : state.readoutChoices) choices.push_back(static_cast<int>(readout));
    if (readout_->optionIds() != choices) {
        readout_->clearOptions();
        for (auto readout : state.readoutChoices)
            readout_->addOption(static_cast<int>(readout), TextStyle::text(displayName(readout)),
                                optionName("readout", readout));
    }
    readout_->setChecked(static_cast<int>(state.readout));
    readoutCaption_->setText(QString::fromStdString(state.readoutCaption));

    notepad_->setChecked(static_cast<int>(state.notepad));
    notepadCaption_->setText(QString::fromStdString(state.notepadCaption));
}

}  // namespace pellory

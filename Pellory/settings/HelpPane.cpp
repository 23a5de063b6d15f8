#include "Pellory/settings/HelpPane.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/AppInfo.h"
#include "CoreKit/system/PermissionsMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/SessionKind.h"
#include "Pellory/ui/icons/AppIconView.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace HelpTexts {

const std::vector<HelpTopic>& gettingStarted() {
    static const std::vector<HelpTopic> topics{
        {"keyboard", "Adding a shortcut",
         "Bindings tab → **Keyboard** → **+**. Click the shortcut field, press the keys you want, then choose "
         "what it should do. Shift alone is refused: it would capture ordinary capital letters."},
        {"hand.draw", "Adding a gesture",
         "Bindings tab → **Trackpad** → **+**. Pick a finger count and direction, then perform it on the "
         "trackpad to confirm Pellory agrees before you save. **Mouse** is the same list for shapes drawn "
         "with the right button held."},
    };
    return topics;
}

namespace {

// The first two topics follow the session; the rest are the same everywhere.
std::vector<HelpTopic> troubleshootingOn(const platform::SessionKind& session) {
    using platform::SessionText;
    std::vector<HelpTopic> topics{
        {"lock.shield", "Shortcuts do nothing", *platform::sessionText(SessionText::shortcutsTroubleHelp, session)},
        {"arrow.triangle.2.circlepath", "It worked, then stopped after an update",
         *platform::sessionText(SessionText::updateTroubleHelp, session)},
    };
    const std::vector<HelpTopic> rest{
        {"laptopcomputer", "It sleeps anyway when I close the lid",
         "Keep Awake holds an idle inhibitor lock from logind, which blocks the *idle* sleep that follows "
         "inactivity. Closing the lid is a different signal, which logind handles by its lid switch setting, "
         "and an idle lock does not suppress it — `systemd-inhibit --what=idle` cannot either. What does work "
         "is setting **HandleLidSwitch** (and **HandleLidSwitchExternalPower** for when it is plugged in) to "
         "`ignore` in /etc/systemd/logind.conf and restarting the computer; with an external display "
         "attached, **HandleLidSwitchDocked** already ignores the lid by default. Nothing from Pellory is "
         "needed for it."},
        {"hand.raised", "A gesture fires twice",
         "Your desktop is acting on it too. Pellory reads the trackpad passively and cannot always stop the "
         "system responding. Either turn the conflicting gesture off in your desktop's touchpad settings, or "
         "use a finger count the desktop does not claim — five fingers, taps and pinches are free."},
        {"text.cursor", "The selection bar doesn't appear",
         "It reads the selection through the desktop's accessibility interface, AT-SPI. GTK and Qt text views "
         "publish it directly; Firefox and Chrome publish web selections there too, and Pellory reads both. "
         "Some apps — a few Electron ones, most terminals — do not publish it; for those Pellory takes the "
         "primary selection (the text you just highlighted) when that app made it, on X11 and on GNOME, KDE "
         "Plasma and wlroots-based Wayland desktops, and never copies your selection to the clipboard to find out. On "
         "other Wayland desktops "
         "those show no bar. Check the mode too: **Only when I ask for it** "
         "waits for a gesture or shortcut bound to *Show selection bar*. Settings › General › System has a "
         "probe that says whether an app publishes its selection."},
        {"folder", "Open in File Manager isn't on the selection bar",
         "It is the one button that has to be earned: it appears only when the text you selected resolves to "
         "something that is actually on disk. A folder opens in a file manager "
         "window; a file is revealed and selected inside the folder it lives in, and a program or its desktop "
         "entry is revealed rather than launched — this button never starts anything. It reads a path the way people "
         "select one — wrapped in quotes "
         "or backticks, with the full stop that ended the sentence still attached, starting with **~/**, "
         "written as a **file://** address, or with a terminal's backslashed spaces. It will not treat a "
         "selection spanning more than one line as a path, and it never guesses at a relative one, because "
         "there is no folder for it to be relative to."},
        {"sparkles", "Ask AI and Translate — keys",
         "Both call whichever provider you chose in Settings › Selection — Anthropic, OpenAI, Google AI "
         "Studio, OpenRouter, xAI, or any OpenAI-compatible endpoint by base URL — with your own key, kept in "
         "your keyring (the Secret Service) rather than a preferences file. Each provider has its own key, so trying "
         "another one "
         "does not lose the first. **Test Connection** sends one short real question, which is the only way "
         "to catch a key that works with a model id that does not. Pellory never writes the selection, the "
         "answer, or the key to its log.\n\nNo provider works without a key on this computer: Linux has no "
         "built-in on-device model for Pellory to ask, so every answer comes from the provider you chose, and "
         "the choice of provider matters for arithmetic, code and reasoning puzzles as much as for "
         "summarising, explaining, rewriting and translating a selection."},
        {"fan", "The system asked to allow Pellory's fan helper",
         "That is Pellory's fan helper being switched on. Making a fan run faster than the system would takes "
         "root, so the job goes to a small helper, **PelloryFanHelper**, that runs as a system service. The "
         "package installs it switched off; the first time you choose Boost 25%, Boost 50% or Max under Fan "
         "Speed, Pellory switches it on, and the system asks for an administrator's password once to allow that. "
         "It only ever runs the fans faster, it follows the chip's temperature itself, and it hands the fans "
         "back to the system's automatic control whenever Pellory quits or this computer sleeps. Stop the "
         "service and Boost stops; the readings carry on without it."},
        {"rectangle.on.rectangle", "A window won't move",
         "Some apps ignore resize requests, particularly Electron and Java ones. Pellory asks the window "
         "manager to move and size the window in one request, but an app that refuses outright cannot be "
         "forced."},
    };
    topics.insert(topics.end(), rest.begin(), rest.end());
    return topics;
}

}  // namespace

const std::vector<HelpTopic>& troubleshooting(const platform::SessionKind& session) {
    static const auto bySession = [] {
        std::vector<std::pair<platform::SessionKind, std::vector<HelpTopic>>> all;
        for (const auto& kind : platform::allSessionKinds()) all.emplace_back(kind, troubleshootingOn(kind));
        return all;
    }();
    for (const auto& [kind, topics] : bySession)
        if (kind == session) return topics;
    return bySession.front().second;
}

const std::vector<std::string_view>& notes() {
    static const std::vector<std::string_view> paragraphs{
        "Pellory is distributed outside sandboxed app stores such as Flathub because a sandbox cannot grant the "
        "access to the input devices and other programs' windows that window management and global shortcuts "
        "require.",
        "Trackpad gestures are read straight from the touchpad's device in /dev/input, so your account must be "
        "able to read it. That needs a driver that reports every finger, so a kernel or driver update could "
        "disable gestures. Shortcuts and Keep Awake are unaffected if that happens.",
        "Fan speeds and the chip temperature are read from the kernel's hardware monitors in "
        "/sys/class/hwmon: the controller that runs the fans, and the chip's own thermal sensors. Reading "
        "them needs no permission and changes nothing, but a kernel update could blank those figures. Boost "
        "goes through the same monitors from a separate helper, and stops rather than guesses if the "
        "readings go. Nothing else in Pellory depends on them.",
        "Connections come from Pellory's network filter, a system service you install and switch on in the "
        "Connections section. It sees each connection as it is made (four times a second where the system "
        "does not let it hook into the kernel) and names the program that made it: your own programs', or "
        "every program's when you are root or in the group adm. While no filter answers, Pellory reads the "
        "kernel's socket tables in /proc every few seconds instead, which needs no permission but reaches "
        "only programs running as you and misses what connects and disconnects between two readings. Nothing "
        "in Pellory blocks a connection: it reports what is happening; it does not stand in the way of it. "
        "What it remembers is kept as hashes rather than as a list of addresses, because a readable list of "
        "everywhere this computer has connected is a browsing history.",
    };
    return paragraphs;
}

std::string versionLine() { return "Version " + AppInfo::version() + " (" + AppInfo::build() + ")"; }

}  // namespace HelpTexts

namespace {

void appendEscaped(std::string& html, char c) {
    switch (c) {
    case '<': html += "&lt;"; break;
    case '>': html += "&gt;"; break;
    case '&': html += "&amp;"; break;
    case '"': html += "&quot;"; break;
    case '\n': html += "<br>"; break;
    default: html += c;
    }
}

void appendEscaped(std::string& html, std::string_view text) {
    for (char c : text) appendEscaped(html, c);
}

void appendMarkdown(std::string& html, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with('`')) {
            if (const auto end = rest.find('`', 1); end != std::string_view::npos) {
                html += "<code>";
                appendEscaped(html, rest.substr(1, end - 1));
                html += "</code>";
                i += end + 1;
                continue;
            }
        } else if (rest.starts_with("**")) {
            if (const auto end = rest.find("**", 2); end != std::string_view::npos && end > 2) {
                html += "<b>";
                appendMarkdown(html, rest.substr(2, end - 2));
                html += "</b>";
                i += end + 2;
                continue;
            }
        } else if (rest.starts_with('*')) {
            if (const auto end = rest.find('*', 1); end != std::string_view::npos && end > 1) {
                html += "<i>";
                appendMarkdown(html, rest.substr(1, end - 1));
                html += "</i>";
                i += end + 1;
                continue;
            }
        }
        // A marker without its partner is plain text.
        appendEscaped(html, text[i]);
        ++i;
    }
}

}  // namespace

std::string helpDetailHtml(std::string_view detail) {
    std::string html;
    appendMarkdown(html, detail);
    return html;
}

HelpTopicRow::HelpTopicRow(const HelpTopic& topic, QWidget* parent) : QWidget(parent) {
    setObjectName(TextStyle::text("help-topic-" + std::string(topic.title)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);
    auto* symbol = Form::symbolLabel(topic.icon, 16, this);
    symbol->setFixedWidth(20);
    Form::setSymbol(symbol, topic.icon, 16, TextStyle::accent(symbol));
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = Form::label(TextStyle::text(topic.title), TextStyle::Style::headline, false, this);
    title->setObjectName("help-topic-title");
    auto* detail = Form::caption(QString::fromStdString(helpDetailHtml(topic.detail)), this);
    detail->setTextFormat(Qt::RichText);
    detail->setObjectName("help-topic-detail");
    texts->addWidget(title);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
}

HelpPane::HelpPane(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), coordinator_(environment.coordinator) {
    setObjectName("help-pane");
    QVBoxLayout* column = Form::scrollingColumn(this);
    QWidget* form = column->parentWidget();

    auto* identity = new QWidget(form);
    identity->setObjectName("help-identity");
    auto* stack = new QVBoxLayout(identity);
    stack->setContentsMargins(0, 4, 0, 4);
    stack->setSpacing(8);
    icon_ = new AppIconView(coordinator_->settings()->menuBarIconStyle(), 64, identity);
    icon_->setObjectName("help-app-icon");
    stack->addWidget(icon_, 0, Qt::AlignHCenter);
    auto* name = Form::label(QString::fromStdString(AppInfo::displayName()), TextStyle::Style::title2, false, identity);
    name->setObjectName("help-name");
    name->setAlignment(Qt::AlignHCenter);
    stack->addWidget(name);
    version_ = Form::caption({}, identity);
    version_->setObjectName("help-version");
    version_->setAlignment(Qt::AlignHCenter);
    stack->addWidget(version_);
    auto* tagline = Form::caption(TextStyle::text(HelpTexts::tagline), identity);
    tagline->setObjectName("help-tagline");
    tagline->setAlignment(Qt::AlignHCenter);
    tagline->setContentsMargins(40, 0, 40, 0);
    stack->addWidget(tagline);
    column->addWidget(identity);

    // The sections come now; their topics and notes, each a wrapped text laid out on its own, one
    // a turn after, so no turn of the main loop lays out the whole tab.
    auto* started = Form::section("Getting Started", form);
    started->setObjectName("help-getting-started");
    for (const auto& topic : HelpTexts::gettingStarted())
        pieces_.add([this, started, topic] { place(started, new HelpTopicRow(topic, started)); });
    auto* welcome = new QPushButton(TextStyle::text(HelpTexts::welcomeButton), started);
    welcome->setObjectName("help-show-welcome");
    Form::sectionLayout(started)->addWidget(welcome, 0, Qt::AlignLeft);
    // The welcome window decides whether to open or come forward; the setting is not touched.
    connect(welcome, &QPushButton::clicked, this, [this] { coordinator_->showWelcome(); });
    column->addWidget(started);

    auto* trouble = Form::section("If Something Isn't Working", form);
    trouble->setObjectName("help-troubleshooting");
    for (const auto& topic : HelpTexts::troubleshooting(sessionKind(*coordinator_)))
        pieces_.add([this, trouble, topic] { place(trouble, new HelpTopicRow(topic, trouble)); });
    column->addWidget(trouble);

    auto* notes = Form::section("Notes", form);
    notes->setObjectName("help-notes");
    for (auto paragraph : HelpTexts::notes())
        pieces_.add([this, notes, paragraph] { place(notes, Form::caption(TextStyle::text(paragraph), notes)); });
    column->addWidget(notes);
    column->addStretch(1);

    connection_ = coordinator_->settings()->changed.connect([this](AppSettings::Setting setting) {
        if (setting == AppSettings::Setting::menuBarIconStyle) refresh();
    });
    refresh();
}

// After the pieces placed before it in the same section, ahead of what the section holds from
// the start (the welcome button).
void HelpPane::place(QGroupBox* section, QWidget* piece) {
    int& placed = placedIn_[section];
    Form::sectionLayout(section)->insertWidget(placed++, piece);
    // A layout shows what is added to a visible section only on a later turn of Qt's loop.
    if (section->isVisible()) piece->show();
}

HelpPane::~HelpPane() = default;

void HelpPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void HelpPane::refresh() {
    icon_->setStyle(coordinator_->settings()->menuBarIconStyle());
    version_->setText(QString::fromStdString(HelpTexts::versionLine()));
}

}  // namespace pellory

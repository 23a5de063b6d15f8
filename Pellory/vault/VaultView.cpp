#include "Pellory/vault/VaultView.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <utility>

#include "CoreKit/settings/AppSettings.h"
#include "Pellory/ui/icons/Symbols.h"
#include "Pellory/vault/VaultEditor.h"
#include "Pellory/vault/VaultText.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "VaultKit/Masking.h"

namespace pellory {

namespace {

using vaulttext::characterCount;
using vaulttext::q;

using Presence = VaultKeychain::Presence;

// A centred centredParagraph of a fixed width, so it wraps to that width rather than to its shortest line.
QLabel* centredParagraph(const QString& text, QWidget* parent, int width = 400) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setFixedWidth(width);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* emptyState(const QString& title, const QString& description, QWidget* parent) {
    auto* label =
        new QLabel(QStringLiteral("<b>%1</b><br>%2").arg(title.toHtmlEscaped(), description.toHtmlEscaped()), parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setContentsMargins(16, 16, 16, 16);
    return label;
}

const QColor warningOrange(0xd9, 0x73, 0x0d);

}  // namespace

void wipeText(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

VaultView::VaultView(VaultDependencies dependencies, VaultLockSignal& lock, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)), lock_(lock) {
    setObjectName(QStringLiteral("vault-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    sides_ = new QStackedWidget(this);
    // The gate scrolls rather than squeezes its paragraphs in a small window at a large font.
    auto* gateScroll = new QScrollArea(sides_);
    gateScroll->setObjectName(QStringLiteral("gate-scroll"));
    gateScroll->setFrameShape(QFrame::NoFrame);
    gateScroll->setWidgetResizable(true);
    gateScroll->setWidget(buildGate());
    sides_->addWidget(gateScroll);
    sides_->addWidget(buildBrowser());
    layout->addWidget(sides_);
    wasUnlocked_ = deps_.vault->isUnlocked();
    connections_.emplace_back(deps_.vault->changed.connect([this] { vaultChanged(); }));
    connections_.emplace_back(lock_.changed.connect([this] { lockSignalled(); }));
    refresh();
}

VaultView::~VaultView() {
    if (lockTask_) lockTask_->cancel();
    for (const auto& [key, timer] : timers_) timer->cancel();
    wipeTypedPassphrases();
    clearPendingCopy();
}

// MARK: the gate

QWidget* VaultView::buildGate() {
    auto* gate = new QWidget(this);
    gate->setObjectName(QStringLiteral("gate"));
    auto* column = new QVBoxLayout(gate);
    column->setSpacing(12);
    column->addStretch(1);

    gateSymbol_ = new QLabel(gate);
    gateSymbol_->setObjectName(QStringLiteral("gate-symbol"));
    column->addWidget(gateSymbol_, 0, Qt::AlignHCenter);

    gateTitle_ = new QLabel(gate);
    gateTitle_->setObjectName(QStringLiteral("gate-title"));
    column->addWidget(gateTitle_, 0, Qt::AlignHCenter);

    shortcutButton_ = new QPushButton(gate);
    shortcutButton_->setObjectName(QStringLiteral("unlock-with-shortcut"));
    QObject::connect(shortcutButton_, &QPushButton::clicked, [this] { unlockWithShortcut(); });
    column->addWidget(shortcutButton_, 0, Qt::AlignHCenter);
    orTypeLabel_ = centredParagraph(QStringLiteral("or type the passphrase"), gate, 280);
    column->addWidget(orTypeLabel_, 0, Qt::AlignHCenter);

    auto secureField = [&](const char* name, const QString& prompt) {
        auto* field = new QLineEdit(gate);
        field->setObjectName(QString::fromLatin1(name));
        field->setPlaceholderText(prompt);
        field->setEchoMode(QLineEdit::Password);
        field->setFixedWidth(280);
        QObject::connect(field, &QLineEdit::textChanged, [this] { refreshGate(); });
        QObject::connect(field, &QLineEdit::returnPressed, [this] { submit(); });
        column->addWidget(field, 0, Qt::AlignHCenter);
        return field;
    };
    passphrase_ = secureField("passphrase", QStringLiteral("Passphrase"));
    confirmation_ = secureField("confirmation", QStringLiteral("Repeat it"));

    wantsPassphrase_ = new QCheckBox(QStringLiteral("Ask for a passphrase"), gate);
    wantsPassphrase_->setObjectName(QStringLiteral("wants-passphrase"));
    wantsPassphrase_->setChecked(true);
    QObject::connect(wantsPassphrase_, &QCheckBox::toggled, [this](bool on) {
        state_.wantsPassphrase = on;
        refreshGate();
    });
    column->addWidget(wantsPassphrase_, 0, Qt::AlignHCenter);
    rememberNext_ = new QCheckBox(gate);
    rememberNext_->setObjectName(QStringLiteral("remember-next"));
    QObject::connect(rememberNext_, &QCheckBox::toggled, [this](bool on) { state_.rememberNext = on; });
    column->addWidget(rememberNext_, 0, Qt::AlignHCenter);

    submitButton_ = new QPushButton(gate);
    submitButton_->setObjectName(QStringLiteral("submit"));
    QObject::connect(submitButton_, &QPushButton::clicked, [this] { submit(); });
    column->addWidget(submitButton_, 0, Qt::AlignHCenter);
    // With the shortcut button taking Return, the passphrase's button answers Ctrl+Return.
    auto* alternate = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), gate);
    QObject::connect(alternate, &QShortcut::activated, [this] {
        if (mode() == GateMode::unlock && shortcutButton_->isVisible()) submit();
    });

    showEntries_ = new QPushButton(QStringLiteral("Show Entries"), gate);
    showEntries_->setObjectName(QStringLiteral("show-entries"));
    QObject::connect(showEntries_, &QPushButton::clicked, [this] { openIfUnprotected(); });
    column->addWidget(showEntries_, 0, Qt::AlignHCenter);
    retry_ = new QPushButton(QStringLiteral("Try Again"), gate);
    retry_->setObjectName(QStringLiteral("retry"));
    QObject::connect(retry_, &QPushButton::clicked, [this] { retryKeychain(); });
    column->addWidget(retry_, 0, Qt::AlignHCenter);

    unreadableNote_ =
        centredParagraph(QStringLiteral("Pellory will not write over it. If this computer has no vault you meant "
                                        "to keep, erase it in Settings \u203a Vault and start again."),
                         gate);
    unreadableNote_->setObjectName(QStringLiteral("unreadable-note"));
    column->addWidget(unreadableNote_, 0, Qt::AlignHCenter);

    failureLine_ = centredParagraph(QString(), gate, 360);
    failureLine_->setObjectName(QStringLiteral("gate-failure"));
    failureLine_->setForegroundRole(QPalette::WindowText);
    column->addWidget(failureLine_, 0, Qt::AlignHCenter);

    column->addSpacing(6);
    explanation_ = centredParagraph(QString(), gate);
    explanation_->setObjectName(QStringLiteral("gate-explanation"));
    column->addWidget(explanation_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return gate;
}

std::optional<std::string> VaultView::methodName() const {
    if (!deps_.owner.availability) return std::nullopt;
    auto available = deps_.owner.availability();
    if (!available) return std::nullopt;
    return *available;
}

VaultView::GateMode VaultView::mode() const {
    const auto& vault = *deps_.vault;
    if (vault.storage().kind == Presence::Kind::checking) return GateMode::checking;
    if (vault.storage().kind == Presence::Kind::unreadable) return GateMode::unreadable;
    if (vault.storage().kind == Presence::Kind::unavailable) return GateMode::unavailable;
    if (!vault.exists()) return GateMode::create;
    if (vault.protection() == VaultCrypto::Protection::unprotected) return GateMode::hidden;
    return GateMode::unlock;
}

QString VaultView::buttonTitle() const {
    const bool exists = deps_.vault->exists();
    if (state_.unlocking) return exists ? QStringLiteral("Unlocking\u2026") : QStringLiteral("Creating\u2026");
    return exists ? QStringLiteral("Unlock") : QStringLiteral("Create Vault");
}

bool VaultView::isSubmittable() const {
    switch (mode()) {
    case GateMode::create:
        if (!state_.wantsPassphrase) return true;
        return characterCount(passphrase_->text()) >= minimumPassphraseLength &&
               passphrase_->text() == confirmation_->text();
    case GateMode::unlock: return !passphrase_->text().isEmpty();
    default: return false;
    }
}

QString VaultView::explanation() const {
    switch (mode()) {
    case GateMode::create:
        if (state_.wantsPassphrase)
            return QStringLiteral(
                "Pick something you will not forget. It is the only key: nothing is written down, there is no "
                "recovery, and forgetting it loses the entries for good. Eight characters minimum.");
        return QStringLiteral(
            "Without a passphrase the entries are stored unencrypted in the keyring. The keyring opens with your "
            "login password, so this is not wide open \u2014 but anyone who knows that password can read them, and "
            "any program running as you can ask for them while the keyring is open. Masking and the private "
            "clipboard still apply either way; this system offers no way to keep the window out of screen "
            "recordings.");
    case GateMode::unlock:
        return QStringLiteral(
            "Entries are stored encrypted. Nothing on this computer can read them without this passphrase \u2014 "
            "including Pellory.");
    case GateMode::hidden:
        return QStringLiteral(
            "This vault has no passphrase, so hiding it only takes it off the screen. The entries are stored "
            "unencrypted in the keyring \u2014 it opens with your login password, but anyone who knows that "
            "password, or any program running as you while it is open, can read them. Add a passphrase in "
            "Settings \u203a Vault.");
    case GateMode::unreadable:
    case GateMode::unavailable: return q(deps_.vault->storage().message);
    case GateMode::checking: return {};
    }
    return {};
}

std::string VaultView::typed(const QLineEdit* field) const { return field->text().toStdString(); }

void VaultView::wipeTypedPassphrases() {
    for (QLineEdit* field : {passphrase_, confirmation_}) {
        if (!field) continue;
        QString text = field->text();
        field->clear();
        // The field let go of its copy; overwrite the last one before it is freed.
        if (!text.isEmpty()) std::fill(text.data(), text.data() + text.size(), QChar(u'\0'));
    }
}

void VaultView::failGate(const VaultStoreError& error) {
    state_.gateError = error.description();
    state_.unlocking = false;
    wipeTypedPassphrases();
    refresh();
}

void VaultView::submit() {
    if (!isSubmittable() || state_.unlocking) return;
    state_.gateError.reset();
    state_.unlocking = true;
    if (deps_.vault->exists()) {
        refresh();
        deps_.vault->unlock(typed(passphrase_), answers_.reply<Vault::Result>([this](Vault::Result result) {
            if (!result) return failGate(result.error());
            if (state_.rememberNext) {
                // Proving the passphrase again takes a whole derivation: the answer comes later.
                auto remembered = answers_.reply<Vault::Result>([this](Vault::Result armed) {
                    if (armed) return;
                    state_.message = "Unlocked, but this computer would not remember the passphrase.";
                    refresh();
                });
                deps_.vault->armUnlockShortcut(typed(passphrase_), std::move(remembered));
                state_.rememberNext = false;
                rememberNext_->setChecked(false);
            }
            wipeTypedPassphrases();
            restartLockTimer();
            state_.unlocking = false;
            refresh();
        }));
        return;
    }
    std::optional<std::string> passphrase;
    if (state_.wantsPassphrase) passphrase = typed(passphrase_);
    refresh();
    deps_.vault->create(std::move(passphrase), answers_.reply<Vault::Result>([this](Vault::Result result) {
        if (!result) return failGate(result.error());
        wipeTypedPassphrases();
        // Locked meanwhile (the window closed): stored, and nothing open to time out.
        if (deps_.vault->isUnlocked()) restartLockTimer();
        state_.unlocking = false;
        refresh();
    }));
}

void VaultView::unlockWithShortcut() {
    if (!deps_.owner.unlockWithShortcut) return;
    state_.unlocking = true;
    state_.gateError.reset();
    refresh();
    deps_.owner.unlockWithShortcut(answers_.reply<Vault::Result>([this](Vault::Result result) {
        if (result) {
            restartLockTimer();
        } else {
            const auto* error = std::get_if<VaultError>(&result.error().cause);
            if (!error || error->kind != VaultError::Kind::cancelled) state_.gateError = result.error().description();
        }
        state_.unlocking = false;
        refresh();
    }));
}

void VaultView::openIfUnprotected() {
    const auto& vault = *deps_.vault;
    if (vault.isUnlocked() || !vault.exists() || vault.protection() != VaultCrypto::Protection::unprotected) return;
    deps_.vault->open(answers_.reply<Vault::Result>([this](Vault::Result opened) {
        if (opened)
            restartLockTimer();
        else
            state_.gateError = opened.error().description();
        refresh();
    }));
}

void VaultView::retryKeychain() {
    state_.gateError.reset();
    deps_.vault->refresh();
    refresh();
}

void VaultView::appeared() {
    appearancePending_ = mode() == GateMode::checking;
    if (appearancePending_) return;
    openIfUnprotected();
    if (!deps_.vault->isUnlocked() && deps_.vault->hasUnlockShortcut() && methodName()) unlockWithShortcut();
}

void VaultView::refreshGate() {
    QFont titleFont = font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setBold(true);
    gateTitle_->setFont(titleFont);
    QPalette warning = palette();
    warning.setColor(QPalette::WindowText, warningOrange);
    failureLine_->setPalette(warning);
    gateSymbol_->setPixmap(Symbols::icon("lock.shield", palette().color(QPalette::PlaceholderText)).pixmap(44, 44));
    const GateMode gateMode = mode();
    const auto method = methodName();
    const bool shortcutShown = gateMode == GateMode::unlock && deps_.vault->hasUnlockShortcut() && method;
    switch (gateMode) {
    case GateMode::checking: gateTitle_->setText(QStringLiteral("Checking the Keyring\u2026")); break;
    case GateMode::create: gateTitle_->setText(QStringLiteral("Create Your Vault")); break;
    case GateMode::unlock: gateTitle_->setText(QStringLiteral("Unlock Vault")); break;
    case GateMode::hidden: gateTitle_->setText(QStringLiteral("Vault Hidden")); break;
    case GateMode::unreadable: gateTitle_->setText(QStringLiteral("This Vault Will Not Open")); break;
    case GateMode::unavailable: gateTitle_->setText(QStringLiteral("The Keyring Is Not Available")); break;
    }
    const bool creating = gateMode == GateMode::create;
    const bool unlocking = gateMode == GateMode::unlock;
    shortcutButton_->setVisible(shortcutShown);
    orTypeLabel_->setVisible(shortcutShown);
    if (method) shortcutButton_->setText(QStringLiteral("Unlock with ") + q(*method));
    shortcutButton_->setEnabled(!state_.unlocking);
    passphrase_->setVisible(unlocking || (creating && state_.wantsPassphrase));
    confirmation_->setVisible(creating && state_.wantsPassphrase);
    wantsPassphrase_->setVisible(creating);
    rememberNext_->setVisible(unlocking && !deps_.vault->hasUnlockShortcut() && method);
    if (method) rememberNext_->setText(QStringLiteral("Unlock with ") + q(*method) + QStringLiteral(" next time"));
    submitButton_->setVisible(creating || unlocking);
    submitButton_->setText(buttonTitle());
    submitButton_->setEnabled(!state_.unlocking && isSubmittable());
    submitButton_->setDefault(!shortcutShown);
    shortcutButton_->setDefault(shortcutShown);
    showEntries_->setVisible(gateMode == GateMode::hidden);
    showEntries_->setDefault(gateMode == GateMode::hidden);
    retry_->setVisible(gateMode == GateMode::unavailable);
    unreadableNote_->setVisible(gateMode == GateMode::unreadable);

    std::optional<std::string> failure = state_.gateError ? state_.gateError : deps_.vault->lastError();
    failureLine_->setVisible(failure.has_value());
    failureLine_->setText(failure ? q(*failure) : QString());
    explanation_->setText(explanation());
    explanation_->setVisible(!explanation_->text().isEmpty());
    // Wrapped paragraphs take the height their text needs at their width.
    for (QLabel* label : {orTypeLabel_, unreadableNote_, failureLine_, explanation_})
        label->setMinimumHeight(std::max(0, label->heightForWidth(label->width())));
    // A new font reaches here after the layout ran: place everything again at once.
    if (QLayout* column = gateTitle_->parentWidget()->layout()) column->activate();
}

// MARK: the browser

QWidget* VaultView::buildBrowser() {
    auto* browser = new QWidget(this);
    browser->setObjectName(QStringLiteral("browser"));
    auto* row = new QHBoxLayout(browser);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new QWidget(browser);
    sidebar->setFixedWidth(240);
    auto* sideColumn = new QVBoxLayout(sidebar);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(0);
    auto* listSides = new QStackedWidget(sidebar);
    list_ = new QListWidget(listSides);
    list_->setObjectName(QStringLiteral("entries"));
    list_->setFrameShape(QFrame::NoFrame);
    QObject::connect(list_, &QListWidget::currentRowChanged, [this](int index) {
        if (refreshingList_) return;
        if (index >= 0 && index < static_cast<int>(rowIds_.size()))
            select(rowIds_[static_cast<std::size_t>(index)]);
        else
            select(std::nullopt);
    });
    nothingStored_ = emptyState(QStringLiteral("Nothing Stored"),
                                QStringLiteral("Add a card, an account, a wallet address or an API key."), listSides);
    nothingStored_->setObjectName(QStringLiteral("nothing-stored"));
    listSides->addWidget(list_);
    listSides->addWidget(nothingStored_);
    sideColumn->addWidget(listSides, 1);
    auto* line = new QFrame(sidebar);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    sideColumn->addWidget(line);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    bar->setSpacing(4);
    addButton_ = new QToolButton(sidebar);
    addButton_->setObjectName(QStringLiteral("add"));
    addButton_->setIcon(Symbols::icon("plus"));
    addButton_->setAccessibleName(QStringLiteral("Add"));
    addButton_->setAutoRaise(true);
    addButton_->setPopupMode(QToolButton::InstantPopup);
    addButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(addButton_);
    for (VaultKind kind : VaultKinds::allCases) {
        QAction* action = menu->addAction(q(title(kind)));
        action->setObjectName(q(rawValue(kind)));
        QObject::connect(action, &QAction::triggered, [this, kind] { beginAdd(kind); });
    }
    addButton_->setMenu(menu);
    deleteButton_ = new QToolButton(sidebar);
    deleteButton_->setObjectName(QStringLiteral("delete"));
    deleteButton_->setIcon(Symbols::icon("minus"));
    deleteButton_->setAccessibleName(QStringLiteral("Delete"));
    deleteButton_->setAutoRaise(true);
    QObject::connect(deleteButton_, &QToolButton::clicked, [this] { askToDelete(); });
    auto* lockButton = new QToolButton(sidebar);
    lockButton->setObjectName(QStringLiteral("lock"));
    lockButton->setText(QStringLiteral("Lock"));
    lockButton->setAutoRaise(true);
    QObject::connect(lockButton, &QToolButton::clicked, [this] { lockNow(); });
    bar->addWidget(addButton_);
    bar->addWidget(deleteButton_);
    bar->addStretch(1);
    bar->addWidget(lockButton);
    sideColumn->addLayout(bar);
    row->addWidget(sidebar);

    auto* divider = new QFrame(browser);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    row->addWidget(divider);

    detailSides_ = new QStackedWidget(browser);
    auto* nothingSelected =
        emptyState(QStringLiteral("Nothing Selected"), QStringLiteral("Pick an entry on the left."), detailSides_);
    nothingSelected->setObjectName(QStringLiteral("nothing-selected"));
    detailScroll_ = new QScrollArea(detailSides_);
    detailScroll_->setObjectName(QStringLiteral("detail"));
    detailScroll_->setWidgetResizable(true);
    detailScroll_->setFrameShape(QFrame::NoFrame);
    detailScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailSides_->addWidget(nothingSelected);
    detailSides_->addWidget(detailScroll_);
    row->addWidget(detailSides_, 1);
    return browser;
}

std::optional<VaultItem> VaultView::current() const {
    if (!state_.selection) return std::nullopt;
    for (const auto& item : deps_.vault->items())
        if (item.id == *state_.selection) return item;
    return std::nullopt;
}

QString VaultView::display(const VaultField& field, const std::string& value) const {
    if (state_.revealed.contains(field.id)) return q(value);
    if (std::holds_alternative<VaultField::Guarded>(field.secrecy))
        return QString(std::clamp(characterCount(q(value)), 3, 8), QChar(0x2022));
    if (std::holds_alternative<VaultField::Plain>(field.secrecy)) return q(value);
    return q(Masking::mask(value, std::get<VaultField::Masked>(field.secrecy).style));
}

void VaultView::select(std::optional<platform::UUID> id) {
    if (id == state_.selection) return;
    state_.selection = id;
    state_.revealed.clear();
    state_.message.reset();
    refresh();
}

void VaultView::toggleReveal(const VaultField& field) {
    restartLockTimer();
    if (state_.revealed.erase(field.id) == 0) {
        state_.revealed.insert(field.id);
        const auto delay =
            std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(field.revealSeconds()));
        after(delay, [this, id = field.id] {
            if (state_.revealed.erase(id)) refreshDetail();
        });
    }
    refreshDetail();
}

void VaultView::copy(const std::string& value) {
    restartLockTimer();
    if (!deps_.pasteboard) return;
    const std::int64_t seconds = deps_.settings->vaultClipboardSeconds();
    // "Never" keeps the copy through a lock and the window's closing too; an earlier timed copy
    // it replaced has nothing left to clear.
    pendingCopy_.reset();
    copies_.supersede();
    const std::uint64_t number = ++copyNumber_;
    const SecretClipboard::Copy made = SecretClipboard::copy(
        value, *deps_.pasteboard, copies_.reply<std::optional<std::int64_t>>([this](std::optional<std::int64_t> count) {
            if (pendingCopy_) pendingCopy_->changeCount = count;
        }),
        std::chrono::seconds(std::max<std::int64_t>(seconds, 0)));
    if (seconds < 1) {
        state_.message = "Copied. Pellory's clipboard history skipped it.";
        refreshDetail();
        return;
    }
    pendingCopy_ = made;
    state_.message =
        "Copied \u2014 the clipboard clears in " + std::to_string(seconds) + "s, and the history skipped it.";
    after(std::chrono::seconds(seconds), [this, number] {
        // A later copy replaced it, or the lock cleared it already.
        if (number != copyNumber_ || !pendingCopy_) return;
        const SecretClipboard::Copy timed = *std::exchange(pendingCopy_, std::nullopt);
        if (!deps_.pasteboard) return;
        SecretClipboard::clearIfUnchanged(timed, deps_.pasteboard, clears_, [this](bool cleared) {
            if (!cleared) return;
            state_.message = "The copy has been cleared from the clipboard.";
            refreshDetail();
        });
    });
    refreshDetail();
}

void VaultView::after(platform::Duration delay, std::function<void()> task) {
    const std::uint64_t key = nextTimer_++;
    timers_[key] = platform::mainQueue().asyncAfter(delay, [this, key, task = std::move(task)] {
        timers_.erase(key);
        task();
    });
}

void VaultView::clearPendingCopy() {
    if (!pendingCopy_) return;
    const auto made = *pendingCopy_;
    pendingCopy_.reset();
    if (deps_.pasteboard) SecretClipboard::clearIfUnchanged(made, deps_.pasteboard, clears_);
}

void VaultView::save(VaultItem item, VaultEditor::Answer answered) {
    const platform::UUID id = item.id;
    auto done = answers_.reply<Vault::Result>([this, id, answered = std::move(answered)](Vault::Result saved) {
        if (!saved) return answered(saved.error().description());
        // Locked meanwhile: the editor went with the lock.
        if (deps_.vault->isUnlocked()) {
            state_.selection = id;
            state_.revealed.clear();
            restartLockTimer();
            state_.message.reset();
            refresh();
        }
        answered(std::nullopt);
    });
    deps_.vault->save(std::move(item), std::move(done));
}

void VaultView::deleteItem(const VaultItem& item) {
    deps_.vault->delete_(item.id, answers_.reply<Vault::Result>([this, id = item.id](Vault::Result deleted) {
        if (!deleted)
            state_.message = deleted.error().description();
        else if (state_.selection == id)
            state_.selection.reset();
        refresh();
    }));
}

void VaultView::beginAdd(VaultKind kind) {
    state_.isNewItem = true;
    state_.editing = VaultItem{platform::UUID::random(), kind, {}, {}, platform::clock()->now()};
    showEditor();
}

void VaultView::beginEdit() {
    auto item = current();
    if (!item) return;
    state_.isNewItem = false;
    state_.editing = std::move(item);
    showEditor();
}

void VaultView::askToDelete() {
    auto item = current();
    if (!item) return;
    state_.confirmingDelete = std::move(item);
    presentDeleteConfirmation();
}

void VaultView::lockNow() {
    if (lockTask_) lockTask_->cancel();
    lockTask_.reset();
    clearOnScreenState();
    deps_.vault->lock();
}

void VaultView::restartLockTimer() {
    if (lockTask_) lockTask_->cancel();
    lockTask_.reset();
    const std::int64_t seconds = deps_.settings->vaultLockSeconds();
    if (seconds < 1) return;
    lockTask_ = platform::mainQueue().asyncAfter(std::chrono::seconds(seconds), [this] {
        lockTask_.reset();
        if (state_.editing && state_.deferrals < maximumDeferrals) {
            ++state_.deferrals;
            restartLockTimer();
            return;
        }
        clearOnScreenState();
        deps_.vault->lock();
    });
}

void VaultView::clearOnScreenState() {
    closeEditor();
    state_.revealed.clear();
    state_.selection.reset();
    state_.message.reset();
    state_.deferrals = 0;
    refresh();
}

void VaultView::showEditor() {
    if (!state_.editing) return;
    const VaultItem draft = *state_.editing;
    closeEditor();
    state_.editing = draft;
    auto* editor = new VaultEditor(
        state_.isNewItem, *state_.editing, deps_.vault->protection(),
        [this](VaultItem item, VaultEditor::Answer answered) { save(std::move(item), std::move(answered)); }, this);
    editor_ = editor;
    QObject::connect(editor, &QDialog::finished, [this, editor](int) {
        if (editor_ != editor) return;
        editor_ = nullptr;
        editor->deleteLater();
        editorClosed();
    });
    editor->open();
}

void VaultView::editorClosed() {
    state_.editing.reset();
    if (deps_.vault->isUnlocked()) {
        state_.deferrals = 0;
        restartLockTimer();
    }
    refresh();
}

void VaultView::closeEditor() {
    state_.editing.reset();
    if (!editor_) return;
    // Closed for a lock: no restart of the timer, and the unsaved edit goes with it.
    QPointer<VaultEditor> editor = editor_;
    editor_ = nullptr;
    editor->hide();
    editor->deleteLater();
}

void VaultView::presentDeleteConfirmation() {
    if (!state_.confirmingDelete) return;
    const VaultItem item = *state_.confirmingDelete;
    auto* box = new QMessageBox(QMessageBox::Warning,
                                QStringLiteral("Delete \u201c") + q(item.effectiveTitle()) + QStringLiteral("\u201d?"),
                                QStringLiteral("Delete \u201c") + q(item.effectiveTitle()) + QStringLiteral("\u201d?"),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("delete-confirmation"));
    box->setInformativeText(QStringLiteral("It is removed from the vault. There is no undo."));
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirm-delete"));
    box->addButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);
    deleteDialog_ = box;
    QObject::connect(box, &QMessageBox::finished, [this, box, remove, item](int) {
        const bool confirmed = box->clickedButton() == remove;
        state_.confirmingDelete.reset();
        box->deleteLater();
        if (confirmed) deleteItem(item);
    });
    box->open();
}

void VaultView::vaultChanged() {
    const bool unlocked = deps_.vault->isUnlocked();
    if (wasUnlocked_ && !unlocked) {
        if (lockTask_) lockTask_->cancel();
        lockTask_.reset();
        clearOnScreenState();
        clearPendingCopy();
    }
    wasUnlocked_ = unlocked;
    refresh();
    if (appearancePending_ && mode() != GateMode::checking) appeared();
}

void VaultView::lockSignalled() {
    appearancePending_ = false;
    if (lockTask_) lockTask_->cancel();
    lockTask_.reset();
    clearOnScreenState();
    wipeTypedPassphrases();
    deps_.vault->lock();
    clearPendingCopy();
    refresh();
}

void VaultView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Rows and symbols are sized and coloured when built: build them again for a new font or look,
    // once every child has the new one.
    const auto type = event->type();
    if (type != QEvent::FontChange && type != QEvent::PaletteChange && type != QEvent::StyleChange) return;
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refreshQueued_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void VaultView::refresh() {
    const bool unlocked = deps_.vault->isUnlocked();
    sides_->setCurrentIndex(unlocked ? 1 : 0);
    if (unlocked) {
        refreshList();
        refreshDetail();
    } else {
        refreshGate();
    }
}

void VaultView::refreshList() {
    refreshingList_ = true;
    list_->clear();
    rowIds_.clear();
    int selectedRow = -1;
    QFont caption = list_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    for (const VaultItem& item : deps_.vault->sorted()) {
        auto* entry = new QListWidgetItem(list_);
        auto* cell = new QWidget;
        auto* cellRow = new QHBoxLayout(cell);
        cellRow->setContentsMargins(8, 4, 8, 4);
        cellRow->setSpacing(8);
        auto* kindSymbol = new QLabel(cell);
        kindSymbol->setFixedWidth(18);
        kindSymbol->setPixmap(
            Symbols::icon(symbol(item.kind), palette().color(QPalette::PlaceholderText)).pixmap(18, 18));
        cellRow->addWidget(kindSymbol);
        auto* cellColumn = new QVBoxLayout;
        cellColumn->setSpacing(1);
        cellRow->addLayout(cellColumn, 1);
        auto* name = new QLabel(q(item.effectiveTitle()), cell);
        name->setObjectName(QStringLiteral("entry-title"));
        cellColumn->addWidget(name);
        if (const std::string hint = item.listHint(); !hint.empty()) {
            auto* hintLabel = new QLabel(q(hint), cell);
            hintLabel->setFont(caption);
            hintLabel->setForegroundRole(QPalette::PlaceholderText);
            cellColumn->addWidget(hintLabel);
        }
        entry->setSizeHint(cell->sizeHint());
        list_->setItemWidget(entry, cell);
        if (state_.selection == item.id) selectedRow = static_cast<int>(rowIds_.size());
        rowIds_.push_back(item.id);
    }
    list_->setCurrentRow(selectedRow);
    static_cast<QStackedWidget*>(list_->parentWidget())->setCurrentIndex(deps_.vault->isEmpty() ? 1 : 0);
    deleteButton_->setEnabled(current().has_value());
    refreshingList_ = false;
}

void VaultView::refreshDetail() {
    const auto item = current();
    detailSides_->setCurrentIndex(item ? 1 : 0);
    if (deleteButton_) deleteButton_->setEnabled(item.has_value());
    if (!item) {
        if (auto* old = detailScroll_->takeWidget()) old->deleteLater();
        return;
    }
    const int scrollPosition = detailScroll_->verticalScrollBar() ? detailScroll_->verticalScrollBar()->value() : 0;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("detail-page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    auto* titleLabel = new QLabel(q(item->effectiveTitle()), page);
    titleLabel->setObjectName(QStringLiteral("detail-title"));
    QFont titleFont = titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    titleLabel->setWordWrap(true);
    auto* kindLabel = new QLabel(q(title(item->kind)), page);
    kindLabel->setForegroundRole(QPalette::PlaceholderText);
    heading->addWidget(titleLabel);
    heading->addWidget(kindLabel);
    header->addLayout(heading, 1);
    auto* edit = new QPushButton(QStringLiteral("Edit\u2026"), page);
    edit->setObjectName(QStringLiteral("edit"));
    QObject::connect(edit, &QPushButton::clicked, [this] { beginEdit(); });
    header->addWidget(edit, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(12);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF());
    for (const VaultField& field : fields(item->kind)) {
        const std::string value = (*item)[field.id];
        if (value.empty()) continue;
        auto* row = new QWidget(page);
        row->setObjectName(QStringLiteral("field-") + q(field.id));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 8, 0, 8);
        rowLayout->setSpacing(10);
        auto* label = new QLabel(q(field.label), row);
        label->setForegroundRole(QPalette::PlaceholderText);
        // 140 wide, narrower only where the window is at its smallest at a large font.
        label->setMinimumWidth(90);
        label->setMaximumWidth(140);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        rowLayout->addWidget(label, 0, Qt::AlignTop);
        auto* valueColumn = new QVBoxLayout;
        valueColumn->setSpacing(2);
        auto* shown = new QLabel(display(field, value), row);
        shown->setObjectName(QStringLiteral("value"));
        shown->setWordWrap(true);
        shown->setTextFormat(Qt::PlainText);
        shown->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        if (!std::holds_alternative<VaultField::Plain>(field.secrecy)) shown->setFont(mono);
        valueColumn->addWidget(shown);
        if (item->kind == VaultKind::card && field.id == "number") {
            if (auto brand = Masking::cardBrand(value)) {
                auto* brandLabel = new QLabel(q(*brand), row);
                brandLabel->setObjectName(QStringLiteral("brand"));
                brandLabel->setForegroundRole(QPalette::PlaceholderText);
                valueColumn->addWidget(brandLabel);
            }
        }
        rowLayout->addLayout(valueColumn);
        if (!std::holds_alternative<VaultField::Plain>(field.secrecy)) {
            auto* reveal = new QPushButton(
                state_.revealed.contains(field.id) ? QStringLiteral("Hide") : QStringLiteral("Reveal"), row);
            reveal->setObjectName(QStringLiteral("reveal"));
            reveal->setFlat(true);
            QObject::connect(reveal, &QToolButton::clicked, [this, field] { toggleReveal(field); });
            rowLayout->addWidget(reveal, 0, Qt::AlignTop);
        }
        auto* copyButton = new QToolButton(row);
        copyButton->setText(QStringLiteral("Copy"));
        copyButton->setObjectName(QStringLiteral("copy"));
        copyButton->setAutoRaise(true);
        copyButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QObject::connect(copyButton, &QToolButton::clicked, [this, value] { copy(value); });
        rowLayout->addWidget(copyButton, 0, Qt::AlignTop);
        column->addWidget(row);
        auto* line = new QFrame(page);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        column->addWidget(line);
    }
    if (state_.message) {
        column->addSpacing(10);
        auto* message = new QLabel(q(*state_.message), page);
        message->setObjectName(QStringLiteral("message"));
        message->setWordWrap(true);
        message->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(message);
    }
    column->addStretch(1);
    if (auto* old = detailScroll_->takeWidget()) old->deleteLater();
    detailScroll_->setWidget(page);
    if (detailScroll_->verticalScrollBar()) detailScroll_->verticalScrollBar()->setValue(scrollPosition);
}

}  // namespace pellory

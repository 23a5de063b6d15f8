#include "Pellory/vault/VaultPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "CoreKit/settings/AppSettings.h"
#include "Pellory/vault/VaultText.h"

namespace pellory {

namespace {

using vaulttext::characterCount;
using vaulttext::q;

using Protection = VaultCrypto::Protection;

QLabel* paragraph(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLineEdit* secureField(const char* name, const QString& prompt, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setPlaceholderText(prompt);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

// Overwrites a field's text once the field has let go of it.
void wipeField(QLineEdit* field) {
    QString text = field->text();
    field->clear();
    if (!text.isEmpty()) std::fill(text.data(), text.data() + text.size(), QChar(u'\0'));
}

template <std::size_t N>
QComboBox* picker(const std::int64_t (&choices)[N], const QString& never, QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (std::int64_t seconds : choices) box->addItem(VaultPane::label(seconds, never), QVariant::fromValue(seconds));
    return box;
}

void select(QComboBox* box, std::int64_t seconds) { box->setCurrentIndex(box->findData(QVariant::fromValue(seconds))); }

}  // namespace

QString VaultPane::label(std::int64_t seconds, const QString& never) {
    if (seconds == 0) return never;
    if (seconds == 60) return QStringLiteral("1 minute");
    if (seconds > 60 && seconds % 60 == 0) return QString::number(seconds / 60) + QStringLiteral(" minutes");
    return QString::number(seconds) + QStringLiteral(" seconds");
}

VaultPane::VaultPane(VaultDependencies dependencies, std::function<void()> openVault, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)), openVault_(std::move(openVault)) {
    setObjectName(QStringLiteral("vault-pane"));
    auto* column = new QVBoxLayout(this);

    auto* vaultBox = new QGroupBox(QStringLiteral("Vault"), this);
    auto* vaultRow = new QHBoxLayout(vaultBox);
    auto* vaultText = new QVBoxLayout;
    vaultText->setSpacing(2);
    summary_ = new QLabel(vaultBox);
    summary_->setObjectName(QStringLiteral("summary"));
    vaultText->addWidget(summary_);
    vaultText->addWidget(paragraph(QStringLiteral("Cards, bank accounts, wallet addresses and API keys."), vaultBox));
    keychainNote_ = paragraph(QString(), vaultBox);
    keychainNote_->setObjectName(QStringLiteral("keychain-note"));
    vaultText->addWidget(keychainNote_);
    vaultRow->addLayout(vaultText, 1);
    auto* open = new QPushButton(QStringLiteral("Open Vault\u2026"), vaultBox);
    open->setObjectName(QStringLiteral("open-vault"));
    QObject::connect(open, &QPushButton::clicked, [this] {
        if (openVault_) openVault_();
    });
    retry_ = new QPushButton(QStringLiteral("Try Again"), vaultBox);
    retry_->setObjectName(QStringLiteral("retry"));
    QObject::connect(retry_, &QPushButton::clicked, [this] {
        deps_.vault->refresh();
        refresh();
    });
    vaultRow->addWidget(retry_, 0, Qt::AlignVCenter);
    vaultRow->addWidget(open, 0, Qt::AlignVCenter);
    column->addWidget(vaultBox);

    auto* protectionBox = new QGroupBox(QStringLiteral("Protection"), this);
    auto* protection = new QVBoxLayout(protectionBox);
    auto* lockForm = new QFormLayout;
    lockPicker_ = picker(lockChoices, QStringLiteral("Only when it closes"), protectionBox);
    lockPicker_->setObjectName(QStringLiteral("lock-after"));
    QObject::connect(lockPicker_, &QComboBox::activated, [this](int index) {
        deps_.settings->setVaultLockSeconds(lockPicker_->itemData(index).toLongLong());
    });
    lockForm->addRow(QStringLiteral("Lock the vault after"), lockPicker_);
    protection->addLayout(lockForm);
    closingNote_ = paragraph(QString(), protectionBox);
    closingNote_->setObjectName(QStringLiteral("closing-note"));
    protection->addWidget(closingNote_);
    openFirst_ = paragraph(QStringLiteral("Open the vault to change how it is protected."), protectionBox);
    openFirst_->setObjectName(QStringLiteral("open-first"));
    protection->addWidget(openFirst_);

    askForPassphrase_ = new QCheckBox(QStringLiteral("Ask for a passphrase"), protectionBox);
    askForPassphrase_->setObjectName(QStringLiteral("ask-for-passphrase"));
    QObject::connect(askForPassphrase_, &QCheckBox::clicked, [this](bool on) { setAskForPassphrase(on); });
    protection->addWidget(askForPassphrase_);

    shortcut_ = new QCheckBox(protectionBox);
    shortcut_->setObjectName(QStringLiteral("shortcut"));
    QObject::connect(shortcut_, &QCheckBox::clicked, [this](bool on) { setShortcut(on); });
    protection->addWidget(shortcut_);
    shortcutNote_ = paragraph(QString(), protectionBox);
    shortcutNote_->setObjectName(QStringLiteral("shortcut-note"));
    protection->addWidget(shortcutNote_);
    armRow_ = new QWidget(protectionBox);
    auto* arm = new QVBoxLayout(armRow_);
    arm->setContentsMargins(0, 0, 0, 0);
    shortcutPassphrase_ = secureField("shortcut-passphrase", QStringLiteral("Passphrase"), armRow_);
    QObject::connect(shortcutPassphrase_, &QLineEdit::textChanged, [this] { refresh(); });
    arm->addWidget(shortcutPassphrase_);
    auto* armButtons = new QHBoxLayout;
    armButtons->addStretch(1);
    auto* cancelArm = new QPushButton(QStringLiteral("Cancel"), armRow_);
    cancelArm->setObjectName(QStringLiteral("cancel-arming"));
    QObject::connect(cancelArm, &QPushButton::clicked, [this] { cancelArming(); });
    rememberIt_ = new QPushButton(QStringLiteral("Remember It"), armRow_);
    rememberIt_->setObjectName(QStringLiteral("remember-it"));
    QObject::connect(rememberIt_, &QPushButton::clicked, [this] { armShortcut(); });
    armButtons->addWidget(cancelArm);
    armButtons->addWidget(rememberIt_);
    arm->addLayout(armButtons);
    protection->addWidget(armRow_);

    changeRow_ = new QWidget(protectionBox);
    auto* change = new QVBoxLayout(changeRow_);
    change->setContentsMargins(0, 0, 0, 0);
    newPassphrase_ = secureField("new-passphrase", QStringLiteral("New passphrase"), changeRow_);
    repeat_ = secureField("repeat-passphrase", QStringLiteral("Repeat it"), changeRow_);
    for (QLineEdit* field : {newPassphrase_, repeat_})
        QObject::connect(field, &QLineEdit::textChanged, [this] { refresh(); });
    change->addWidget(newPassphrase_);
    change->addWidget(repeat_);
    auto* changeButtons = new QHBoxLayout;
    changeButtons->addStretch(1);
    auto* cancelChangeButton = new QPushButton(QStringLiteral("Cancel"), changeRow_);
    cancelChangeButton->setObjectName(QStringLiteral("cancel-change"));
    QObject::connect(cancelChangeButton, &QPushButton::clicked, [this] { cancelChange(); });
    setPassphrase_ = new QPushButton(changeRow_);
    setPassphrase_->setObjectName(QStringLiteral("set-passphrase"));
    QObject::connect(setPassphrase_, &QPushButton::clicked, [this] { changePassphrase(); });
    changeButtons->addWidget(cancelChangeButton);
    changeButtons->addWidget(setPassphrase_);
    change->addLayout(changeButtons);
    protection->addWidget(changeRow_);

    changeButton_ = new QPushButton(QStringLiteral("Change Passphrase\u2026"), protectionBox);
    changeButton_->setObjectName(QStringLiteral("change-passphrase"));
    QObject::connect(changeButton_, &QPushButton::clicked, [this] {
        changing_ = true;
        refresh();
    });
    protection->addWidget(changeButton_, 0, Qt::AlignLeft);
    column->addWidget(protectionBox);

    auto* copyingBox = new QGroupBox(QStringLiteral("Copying"), this);
    auto* copying = new QVBoxLayout(copyingBox);
    auto* clipboardForm = new QFormLayout;
    clipboardPicker_ = picker(clipboardChoices, QStringLiteral("Never"), copyingBox);
    clipboardPicker_->setObjectName(QStringLiteral("clear-after"));
    QObject::connect(clipboardPicker_, &QComboBox::activated, [this](int index) {
        deps_.settings->setVaultClipboardSeconds(clipboardPicker_->itemData(index).toLongLong());
    });
    clipboardForm->addRow(QStringLiteral("Clear the clipboard after"), clipboardPicker_);
    copying->addLayout(clipboardForm);
    copying->addWidget(paragraph(
        QStringLiteral("A copy from the vault is marked private, so Pellory's own clipboard history skips it \u2014 "
                       "and, unless you chose Never, it is cleared again after that time or when the vault locks, "
                       "unless you have copied something else in the meantime."),
        copyingBox));
    column->addWidget(copyingBox);

    auto* aboutBox = new QGroupBox(QStringLiteral("What This Is, And Is Not"), this);
    auto* about = new QVBoxLayout(aboutBox);
    protectedNote_ = paragraph(
        QStringLiteral("Entries are encrypted with a key derived from your passphrase and kept in the keyring on "
                       "this computer \u2014 never synced, and a backup of your home folder carries only the sealed "
                       "bytes. Even someone who gets past the keyring's own lock reads only bytes that mean nothing "
                       "without the passphrase."),
        aboutBox);
    protectedNote_->setObjectName(QStringLiteral("protected-note"));
    onlyKeyNote_ = paragraph(
        QStringLiteral("The passphrase is the only key. Nothing here records it and there is no recovery: forget it "
                       "and the entries are gone. And nothing can protect you from software watching you type it."),
        aboutBox);
    unprotectedNote_ = paragraph(
        QStringLiteral("This vault has no passphrase, so its entries are stored unencrypted in the keyring on this "
                       "computer. Never synced, and unreadable while the keyring is locked, but a backup of your "
                       "home folder carries them as the keyring keeps them. Any program running as you can ask for "
                       "them while the keyring is open \u2014 so this is not wide open, but anyone who knows your "
                       "login password can read them."),
        aboutBox);
    unprotectedNote_->setObjectName(QStringLiteral("unprotected-note"));
    about->addWidget(protectedNote_);
    about->addWidget(onlyKeyNote_);
    about->addWidget(unprotectedNote_);
    about->addWidget(paragraph(QStringLiteral("Seed phrases and private keys are deliberately not storable here. A "
                                              "stolen card is a phone call; a stolen seed is final. Keep those on a "
                                              "hardware wallet."),
                               aboutBox));
    auto* eraseRow = new QHBoxLayout;
    eraseButton_ = new QPushButton(QStringLiteral("Erase Vault\u2026"), aboutBox);
    eraseButton_->setObjectName(QStringLiteral("erase"));
    QObject::connect(eraseButton_, &QPushButton::clicked, [this] { askToErase(); });
    messageLabel_ = paragraph(QString(), aboutBox);
    messageLabel_->setObjectName(QStringLiteral("message"));
    eraseRow->addWidget(eraseButton_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    eraseRow->addWidget(messageLabel_, 1, Qt::AlignVCenter);
    about->addLayout(eraseRow);
    column->addWidget(aboutBox);
    column->addStretch(1);

    connections_.emplace_back(deps_.vault->changed.connect([this] { refresh(); }));
    connections_.emplace_back(deps_.settings->changed.connect([this](AppSettings::Setting) { refresh(); }));
    refresh();
}

VaultPane::~VaultPane() { wipeFields(); }

QString VaultPane::summary() const {
    const auto& vault = *deps_.vault;
    if (vault.storage().kind == VaultKeychain::Presence::Kind::checking)
        return QStringLiteral("Checking the keyring\u2026");
    if (vault.storage().kind == VaultKeychain::Presence::Kind::unavailable)
        return QStringLiteral("The keyring is not available");
    if (!vault.exists()) return QStringLiteral("No vault on this computer yet");
    if (!vault.isUnlocked()) return QStringLiteral("Locked");
    const auto count = vault.items().size();
    if (count == 1) return QStringLiteral("Unlocked, 1 entry");
    if (count == 0) return QStringLiteral("Unlocked, nothing stored yet");
    return QStringLiteral("Unlocked, ") + QString::number(count) + QStringLiteral(" entries");
}

QString VaultPane::shortcutLabel() const {
    if (deps_.owner.availability)
        if (auto method = deps_.owner.availability()) return QStringLiteral("Unlock with ") + q(*method);
    return QStringLiteral("Unlock with your login password");
}

std::optional<QString> VaultPane::shortcutExplanation() const {
    auto available = deps_.owner.availability ? deps_.owner.availability()
                                              : std::expected<std::string, std::string>(std::unexpected(""));
    if (!available) {
        std::string reason = available.error().empty() ? "no reason given" : available.error();
        return QStringLiteral("This computer cannot ask for anything: ") + q(reason);
    }
    if (deps_.vault->hasUnlockShortcut())
        return QStringLiteral(
            "The passphrase is kept in the keyring so a prompt can release it. That stops someone at your unlocked "
            "computer. It does not stop a program running as you, because the keyring hands it to any of them "
            "while it is open. Switch this off and the vault is back to full strength \u2014 the passphrase still "
            "works either way.");
    return std::nullopt;
}

void VaultPane::setAskForPassphrase(bool on) {
    if (on) {
        changing_ = true;
        refresh();
        return;
    }
    present(QStringLiteral("Store these entries unencrypted?"),
            QStringLiteral("Any program running as you will be able to read every entry \u2014 no prompt and no "
                           "trace. Masking and the private clipboard still work; they stop a person, not software. "
                           "Reasonable on a computer only you use."),
            QStringLiteral("Store Unencrypted"), [this] { removeProtection(); });
    refresh();
}

void VaultPane::setShortcut(bool on) {
    if (on) {
        arming_ = true;
    } else {
        deps_.vault->disarmUnlockShortcut();
        message_ = "Removed. The passphrase is asked for every time again.";
    }
    refresh();
}

void VaultPane::changePassphrase() {
    if (working_ || characterCount(newPassphrase_->text()) < 8 || newPassphrase_->text() != repeat_->text()) return;
    working_ = true;
    refresh();
    auto answered = answers_.reply<Vault::Result>([this](Vault::Result result) {
        if (result) {
            message_ = "Passphrase set.";
            changing_ = false;
        } else {
            message_ = result.error().description();
        }
        wipeField(newPassphrase_);
        wipeField(repeat_);
        working_ = false;
        refresh();
    });
    deps_.vault->setProtection(newPassphrase_->text().toStdString(), std::move(answered));
}

void VaultPane::removeProtection() {
    deps_.vault->setProtection(std::nullopt, answers_.reply<Vault::Result>([this](Vault::Result result) {
        if (result) {
            message_ = "Stored unencrypted. The keyring still keeps them behind your login password.";
            changing_ = false;
            wipeField(newPassphrase_);
            wipeField(repeat_);
        } else {
            message_ = result.error().description();
        }
        refresh();
    }));
}

void VaultPane::armShortcut() {
    if (working_ || shortcutPassphrase_->text().isEmpty()) return;
    working_ = true;
    refresh();
    // Proving the passphrase takes a whole derivation; the button waits for the answer.
    auto answered = answers_.reply<Vault::Result>([this](Vault::Result armed) {
        if (armed) {
            message_ = "Set. The passphrase still works too.";
            arming_ = false;
        } else if (const auto* refusal = std::get_if<VaultError>(&armed.error().cause)) {
            // The passphrase was right; the keychain is what failed.
            message_ = "The keyring would not keep it. " + refusal->description();
            arming_ = false;
        } else {
            message_ = "That passphrase does not open this vault.";
        }
        working_ = false;
        refresh();
    });
    deps_.vault->armUnlockShortcut(shortcutPassphrase_->text().toStdString(), std::move(answered));
    wipeField(shortcutPassphrase_);
}

void VaultPane::erase() {
    deps_.vault->eraseEverything(answers_.reply<Vault::Result>([this](Vault::Result erased) {
        message_ = erased ? "Erased." : erased.error().description();
        refresh();
    }));
}

void VaultPane::askToErase() {
    present(QStringLiteral("Erase the whole vault?"),
            QStringLiteral("Every entry goes with it, and the passphrase will not bring them back."),
            QStringLiteral("Erase"), [this] { erase(); });
}

void VaultPane::cancelChange() {
    changing_ = false;
    wipeField(newPassphrase_);
    wipeField(repeat_);
    refresh();
}

void VaultPane::cancelArming() {
    arming_ = false;
    wipeField(shortcutPassphrase_);
    refresh();
}

void VaultPane::present(const QString& title, const QString& text, const QString& action,
                        std::function<void()> confirmed) {
    if (confirmation_) confirmation_->deleteLater();
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("vault-confirmation"));
    box->setInformativeText(text);
    QPushButton* accept = box->addButton(action, QMessageBox::DestructiveRole);
    accept->setObjectName(QStringLiteral("confirm"));
    box->addButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);
    confirmation_ = box;
    QObject::connect(box, &QMessageBox::finished, [this, box, accept, confirmed = std::move(confirmed)](int) {
        const bool chosen = box->clickedButton() == accept;
        box->deleteLater();
        if (confirmation_ == box) confirmation_ = nullptr;
        if (chosen) confirmed();
        refresh();
    });
    box->open();
}

void VaultPane::wipeFields() {
    for (QLineEdit* field : {newPassphrase_, repeat_, shortcutPassphrase_})
        if (field) wipeField(field);
}

void VaultPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    wipeFields();
}

void VaultPane::refresh() {
    const auto& vault = *deps_.vault;
    const bool unprotected = vault.protection() == Protection::unprotected;
    const bool unlocked = vault.isUnlocked();
    summary_->setText(summary());
    const bool unavailable = vault.storage().kind == VaultKeychain::Presence::Kind::unavailable;
    keychainNote_->setVisible(unavailable);
    keychainNote_->setText(unavailable ? q(vault.storage().message) : QString());
    retry_->setVisible(unavailable);
    select(lockPicker_, deps_.settings->vaultLockSeconds());
    select(clipboardPicker_, deps_.settings->vaultClipboardSeconds());
    closingNote_->setText(unprotected ? QStringLiteral("Closing the window always hides it. With no passphrase there "
                                                       "is nothing to ask for, so it opens again on sight.")
                                      : QStringLiteral("Closing the window always locks it. Unlocking asks for the "
                                                       "passphrase again."));
    openFirst_->setVisible(!unlocked);
    askForPassphrase_->setVisible(unlocked);
    askForPassphrase_->setChecked(!unprotected || changing_);
    const bool shortcutGroup = unlocked && vault.protection() == Protection::passphrase && !changing_;
    const bool available = deps_.owner.availability && deps_.owner.availability().has_value();
    shortcut_->setVisible(shortcutGroup);
    shortcut_->setText(shortcutLabel());
    shortcut_->setEnabled(available && !working_);
    shortcut_->setChecked(vault.hasUnlockShortcut());
    const auto note = shortcutExplanation();
    shortcutNote_->setVisible(shortcutGroup && note.has_value());
    shortcutNote_->setText(note.value_or(QString()));
    armRow_->setVisible(shortcutGroup && arming_);
    rememberIt_->setEnabled(!shortcutPassphrase_->text().isEmpty() && !working_);
    changeRow_->setVisible(unlocked && changing_);
    setPassphrase_->setText(working_ ? QStringLiteral("Working\u2026") : QStringLiteral("Set Passphrase"));
    setPassphrase_->setEnabled(!working_ && characterCount(newPassphrase_->text()) >= 8 &&
                               newPassphrase_->text() == repeat_->text());
    changeButton_->setVisible(unlocked && !changing_ && !unprotected);
    protectedNote_->setVisible(!unprotected);
    onlyKeyNote_->setVisible(!unprotected);
    unprotectedNote_->setVisible(unprotected);
    // A keychain that is locked or unreachable says nothing about the vault: nothing to erase yet.
    eraseButton_->setEnabled(vault.storage().kind != VaultKeychain::Presence::Kind::none &&
                             vault.storage().kind != VaultKeychain::Presence::Kind::checking && !unavailable);
    messageLabel_->setVisible(message_.has_value());
    messageLabel_->setText(message_ ? q(*message_) : QString());
}

QWidget* makeVaultPane(VaultDependencies dependencies, std::function<void()> openVault, QWidget* parent) {
    // Taller than the settings window at its smallest: it scrolls.
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("vault-pane-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(new VaultPane(std::move(dependencies), std::move(openVault)));
    return scroll;
}

}  // namespace pellory

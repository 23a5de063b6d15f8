#pragma once
// The vault window's content: the gate while the vault is locked (create, unlock, open a vault
// without passphrase, or say why the stored one cannot be used) and the browser while it is open
// (the list, the selected entry's fields, reveal and private copies, the auto-lock). Main thread
// only; every timer runs on the main queue's clock.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QMessageBox>

#include "Pellory/vault/VaultEditor.h"
#include "Pellory/vault/VaultWindow.h"
#include "PlatformKit/dispatch/Answers.h"
#include "VaultKit/SecretClipboard.h"
#include "VaultKit/VaultItem.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;

class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace pellory {

class VaultView : public QWidget {
public:
    enum class GateMode { checking, create, unlock, hidden, unreadable, unavailable };

    // The open editor puts the auto-lock off this many periods in a row, no more.
    static constexpr int maximumDeferrals = 3;
    static constexpr int minimumPassphraseLength = 8;

    struct State {
        bool wantsPassphrase = true;
        bool rememberNext = false;
        bool unlocking = false;
        std::optional<std::string> gateError;
        std::optional<platform::UUID> selection;
        std::set<std::string> revealed;
        std::optional<VaultItem> editing;
        bool isNewItem = false;
        std::optional<std::string> message;
        std::optional<VaultItem> confirmingDelete;
        int deferrals = 0;
    };

    VaultView(VaultDependencies dependencies, VaultLockSignal& lock, QWidget* parent = nullptr);
    ~VaultView() override;

    const State& state() const { return state_; }
    bool lockTimerRunning() const { return lockTask_ != nullptr; }
    VaultEditor* editor() const { return editor_; }
    QMessageBox* deleteConfirmation() const { return deleteDialog_; }

    // The window came on screen: opens a vault without passphrase, or asks the owner at once
    // when the unlock shortcut is armed; while the keychain has not answered, once it does.
    void appeared();

    // The gate.
    GateMode mode() const;
    QString buttonTitle() const;
    bool isSubmittable() const;
    QString explanation() const;
    void submit();
    void unlockWithShortcut();
    void openIfUnprotected();
    void retryKeychain();
    // Wipes the typed passphrases from the fields and from memory.
    void wipeTypedPassphrases();

    // The browser.
    QString display(const VaultField& field, const std::string& value) const;
    void select(std::optional<platform::UUID> id);
    void toggleReveal(const VaultField& field);
    void copy(const std::string& value);
    // Answers once the vault took the item, or with why not.
    void save(VaultItem item, VaultEditor::Answer answered);
    void deleteItem(const VaultItem& item);
    void beginAdd(VaultKind kind);
    void beginEdit();
    void askToDelete();
    void lockNow();
    void restartLockTimer();
    void clearOnScreenState();
    // Takes a private copy off the clipboard when it is still there (lock and quit).
    void clearPendingCopy();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::optional<VaultItem> current() const;
    std::string typed(const QLineEdit* field) const;
    void failGate(const VaultStoreError& error);
    void vaultChanged();
    void lockSignalled();
    void refresh();
    void refreshGate();
    void refreshList();
    void refreshDetail();
    void showEditor();
    void editorClosed();
    void closeEditor();
    void presentDeleteConfirmation();
    std::optional<std::string> methodName() const;
    QWidget* buildGate();
    QWidget* buildBrowser();
    // Runs `task` on the main queue after `delay`, unless the view went first.
    void after(platform::Duration delay, std::function<void()> task);

    VaultDependencies deps_;
    VaultLockSignal& lock_;
    State state_;
    bool wasUnlocked_ = false;
    bool refreshingList_ = false;
    bool refreshQueued_ = false;
    bool appearancePending_ = false;  // appeared before the keychain answered
    std::shared_ptr<platform::Cancellable> lockTask_;
    // The timed copy, counted once the clipboard said which change it was; its number counts the
    // copies made.
    std::optional<SecretClipboard::Copy> pendingCopy_;
    std::uint64_t copyNumber_ = 0;
    std::vector<platform::ScopedConnection> connections_;
    // The vault's answers to what the view asked; applied only while it lives.
    platform::Answers answers_{"com.veskor.pellory.vault-view"};
    // Only the latest copy's answer is taken.
    platform::Answers copies_;
    // The readings of what the clipboard holds before a copy is cleared; a clearing asked as the
    // view goes still happens.
    platform::Answers clears_{SecretClipboard::queue()};
    // The reveals' and copies' timers still to fire, called off when the view goes.
    std::map<std::uint64_t, std::shared_ptr<platform::Cancellable>> timers_;
    std::uint64_t nextTimer_ = 0;

    QStackedWidget* sides_ = nullptr;
    // Gate.
    QLabel* gateSymbol_ = nullptr;
    QLabel* gateTitle_ = nullptr;
    QLineEdit* passphrase_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
    QCheckBox* wantsPassphrase_ = nullptr;
    QPushButton* shortcutButton_ = nullptr;
    QLabel* orTypeLabel_ = nullptr;
    QCheckBox* rememberNext_ = nullptr;
    QPushButton* submitButton_ = nullptr;
    QPushButton* showEntries_ = nullptr;
    QPushButton* retry_ = nullptr;
    QLabel* unreadableNote_ = nullptr;
    QLabel* failureLine_ = nullptr;
    QLabel* explanation_ = nullptr;
    // Browser.
    QListWidget* list_ = nullptr;
    std::vector<platform::UUID> rowIds_;
    QWidget* nothingStored_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
    QStackedWidget* detailSides_ = nullptr;
    QScrollArea* detailScroll_ = nullptr;
    QPointer<VaultEditor> editor_;
    QPointer<QMessageBox> deleteDialog_;
};

}  // namespace pellory

#pragma once
// The settings tab "Vault": the vault's state at a glance, the two delays, passphrase protection,
// the unlock shortcut, what the vault does and does not protect against, and erasing it. Every
// change goes through the Vault store; results show in one line inside the pane. Main thread only.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Pellory/vault/VaultWindow.h"
#include "PlatformKit/dispatch/Answers.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QPushButton;
class QWidget;

namespace pellory {

class VaultPane : public QWidget {
public:
    static constexpr std::int64_t lockChoices[] = {60, 300, 900, 0};
    static constexpr std::int64_t clipboardChoices[] = {15, 30, 45, 90, 0};

    VaultPane(VaultDependencies dependencies, std::function<void()> openVault, QWidget* parent = nullptr);
    ~VaultPane() override;

    static QString label(std::int64_t seconds, const QString& never);
    QString summary() const;
    QString shortcutLabel() const;
    std::optional<QString> shortcutExplanation() const;

    bool working() const { return working_; }
    bool changing() const { return changing_; }
    bool arming() const { return arming_; }
    const std::optional<std::string>& message() const { return message_; }
    QMessageBox* confirmation() const { return confirmation_; }

    // What the controls do, also for tests.
    void setAskForPassphrase(bool on);
    void setShortcut(bool on);
    void changePassphrase();
    void removeProtection();
    void armShortcut();
    void erase();
    void askToErase();
    void cancelChange();
    void cancelArming();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void present(const QString& title, const QString& text, const QString& action, std::function<void()> confirmed);
    void wipeFields();

    VaultDependencies deps_;
    std::function<void()> openVault_;
    std::vector<platform::ScopedConnection> connections_;
    // The vault's answers to what the pane asked; applied only while it lives.
    platform::Answers answers_{"com.veskor.pellory.vault-pane"};
    bool working_ = false;
    bool changing_ = false;
    bool arming_ = false;
    std::optional<std::string> message_;

    QLabel* summary_ = nullptr;
    QLabel* keychainNote_ = nullptr;
    QPushButton* retry_ = nullptr;
    QComboBox* lockPicker_ = nullptr;
    QComboBox* clipboardPicker_ = nullptr;
    QLabel* closingNote_ = nullptr;
    QLabel* openFirst_ = nullptr;
    QCheckBox* askForPassphrase_ = nullptr;
    QCheckBox* shortcut_ = nullptr;
    QLabel* shortcutNote_ = nullptr;
    QLineEdit* shortcutPassphrase_ = nullptr;
    QWidget* armRow_ = nullptr;
    QLineEdit* newPassphrase_ = nullptr;
    QLineEdit* repeat_ = nullptr;
    QWidget* changeRow_ = nullptr;
    QPushButton* setPassphrase_ = nullptr;
    QPushButton* rememberIt_ = nullptr;
    QPushButton* changeButton_ = nullptr;
    QLabel* protectedNote_ = nullptr;
    QLabel* onlyKeyNote_ = nullptr;
    QLabel* unprotectedNote_ = nullptr;
    QPushButton* eraseButton_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace pellory

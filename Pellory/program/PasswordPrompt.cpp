#include "Pellory/program/PasswordPrompt.h"

#include <QInputDialog>
#include <QLineEdit>

namespace pellory {

void askLoginPassword(const std::string& reason, const std::string& prompt,
                      const std::function<void(std::optional<std::string>)>& answer) {
    // PAM's own prompt ("Password: ") goes under what the password is for.
    const QString label = QString::fromStdString(reason) + QStringLiteral("\n\n") +
                          QString::fromStdString(prompt.empty() ? std::string("Password:") : prompt);
    bool accepted = false;
    QString typed =
        QInputDialog::getText(nullptr, QStringLiteral("Pellory"), label, QLineEdit::Password, QString(), &accepted);
    std::optional<std::string> password;
    if (accepted) password = typed.toStdString();
    // The dialog's copy goes as soon as PAM has its own.
    typed.fill(QChar(u'\0'));
    answer(std::move(password));
}

}  // namespace pellory

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Pellory/devtools/DevtoolsSections.h"
#include "Pellory/devtools/SectionParts.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/pasteboard/Pasteboard.h"

namespace pellory {

namespace {

using namespace devtools;
using Style = TextStyle::Style;

// The global git identity, the ssh keys and the agent; setting an identity when none is global.
class IdentitySection final : public Section {
public:
    IdentitySection(DevtoolsContext context, QWidget* parent)
        : Section("Git and SSH", "identity-section", parent), context_(std::move(context)) {
        buildSetOne();
        buildKeygen();
        refresh();
    }

private:
    void appeared() override {
        identity_ = DevIdentity::read(context_.home);
        agentKeys_.clear();
        refresh();
        work_.ask([sshAdd = context_.sshAdd] { return DevIdentity::askAgent(std::chrono::seconds(3), sshAdd); },
                  [this](std::vector<std::string> keys) {
                      agentKeys_ = keys;
                      identity_.agentKeys = std::move(keys);
                      refresh();
                  });
    }

    void saveIdentity() {
        const std::string name = name_->text().toStdString();
        const std::string email = email_->text().toStdString();
        Toast* toast = context_.toast;
        work_.write(
            [name, email, notes = context_.notes, git = context_.git] {
                return GitIdentity::set(name, email, notes, git);
            },
            [this, toast, name, email](GitIdentity::Result result) {
                if (const auto* failed = std::get_if<GitIdentity::Failed>(&result)) {
                    note_->setText(qs(IdentityModel::failureNote(failed->message)));
                    note_->setVisible(true);
                    return;
                }
                identity_ = DevIdentity::read(context_.home);
                identity_.agentKeys = agentKeys_;
                disclose(false);
                refresh();
                showToast(toast, IdentityModel::saved(name, email));
            },
            // A section closed meanwhile still has the saved identity announced.
            [toast, name, email](GitIdentity::Result result) {
                if (!std::holds_alternative<GitIdentity::Failed>(result))
                    showToast(toast, IdentityModel::saved(name, email));
            });
    }

    void disclose(bool open) {
        disclosure_->setChecked(open);
        disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        fields_->setVisible(open);
    }

    void updateSave() {
        save_->setEnabled(IdentityModel::canSave(name_->text().toStdString(), email_->text().toStdString()));
    }

    void buildSetOne() {
        setOne_ = new QWidget(this);
        setOne_->setObjectName(QStringLiteral("set-one"));
        auto* stack = new QVBoxLayout(setOne_);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->addWidget(text(IdentityModel::noGlobal, Style::callout, true, setOne_, "no-global"));
        disclosure_ = new QToolButton(setOne_);
        disclosure_->setObjectName(QStringLiteral("set-one-disclosure"));
        disclosure_->setText(QStringLiteral("Set one"));
        disclosure_->setCheckable(true);
        disclosure_->setAutoRaise(true);
        disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        connect(disclosure_, &QToolButton::toggled, this, [this](bool open) { disclose(open); });
        stack->addWidget(disclosure_, 0, Qt::AlignLeft);
        fields_ = new QWidget(setOne_);
        fields_->setObjectName(QStringLiteral("set-one-fields"));
        auto* form = new QVBoxLayout(fields_);
        form->setContentsMargins(16, 0, 0, 0);
        name_ = new QLineEdit(fields_);
        name_->setObjectName(QStringLiteral("name"));
        name_->setPlaceholderText(QStringLiteral("Name"));
        email_ = new QLineEdit(fields_);
        email_->setObjectName(QStringLiteral("email"));
        email_->setPlaceholderText(QStringLiteral("Email"));
        connect(name_, &QLineEdit::textChanged, this, [this] { updateSave(); });
        connect(email_, &QLineEdit::textChanged, this, [this] { updateSave(); });
        form->addWidget(name_);
        form->addWidget(email_);
        auto* saving = new QHBoxLayout();
        save_ = button("Save", "save", fields_, [this] { saveIdentity(); });
        saving->addWidget(save_);
        note_ = text("", Style::callout, true, fields_, "identity-note");
        note_->setVisible(false);
        saving->addWidget(note_, 1);
        saving->addStretch(0);
        form->addLayout(saving);
        form->addWidget(text(IdentityModel::writtenWith, Style::callout, true, fields_, "written-with"));
        stack->addWidget(fields_);
        disclose(false);
        updateSave();
        column_->addWidget(setOne_);
    }

    void buildKeygen() {
        keygen_ = new QWidget(this);
        keygen_->setObjectName(QStringLiteral("keygen"));
        auto* stack = new QVBoxLayout(keygen_);
        stack->setContentsMargins(0, 0, 0, 0);
        auto* command = mono(IdentityModel::keygen, Style::caption, false, keygen_);
        stack->addWidget(labelled("To make a key", command, keygen_, "to-make-a-key"));
        stack->addWidget(link("Copy That Command", "copy-command", keygen_,
                              [toast = context_.toast] {
                                  platform::pasteboard()->writeString(
                                      IdentityModel::keygen, false, [toast](std::optional<std::int64_t> count) {
                                          showToast(toast, count ? ToastText{ToastTexts::copied, false,
                                                                             "Run it in a terminal"}
                                                                 : ToastText{ToastTexts::notCopied, true});
                                      });
                              }),
                         0, Qt::AlignLeft);
        column_->addWidget(keygen_);
    }

    void build(QVBoxLayout* body) override {
        auto* commits = text(IdentityModel::commitIdentity(identity_), Style::body, !identity_.gitEmail, this);
        body->addWidget(labelled("Commits as", commits, this, "commits-as"));
        body->addWidget(labelled("Keys in ~/.ssh", text(IdentityModel::keysText(identity_), Style::body, true, this),
                                 this, "keys"));
        body->addWidget(
            labelled("Agent", text(IdentityModel::agentText(agentKeys_), Style::body, true, this), this, "agent"));
        body->addWidget(text(IdentityModel::summary(identity_, agentKeys_), Style::callout, true, this, "summary"));
        setOne_->setVisible(!identity_.gitEmail);
        keygen_->setVisible(identity_.publicKeys.empty());
    }

    DevtoolsContext context_;
    platform::Answers work_{queueLabel("identity"), platform::Qos::userInitiated};
    DevIdentity identity_;
    std::vector<std::string> agentKeys_;
    QWidget* setOne_ = nullptr;
    QToolButton* disclosure_ = nullptr;
    QWidget* fields_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* email_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* note_ = nullptr;
    QWidget* keygen_ = nullptr;
};

}  // namespace

QWidget* makeIdentitySection(const DevtoolsContext& context, QWidget* parent) {
    return new IdentitySection(context, parent);
}

}  // namespace pellory

#include "Pellory/bindings/Pickers.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QIcon>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "Pellory/ui/style/Form.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace {

constexpr int iconSize = 24;

QIcon applicationIcon(const std::string& icon) {
    const QString name = QString::fromStdString(icon);
    // An entry may name an image file instead of a theme icon.
    QIcon found = name.startsWith('/') ? QIcon(name) : QIcon::fromTheme(name);
    if (found.isNull()) found = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    return found;
}

}  // namespace

ApplicationPicker::ApplicationPicker(QWidget* parent) : QDialog(parent) {
    setObjectName("application-picker");
    setWindowTitle(QStringLiteral("Choose an Application"));
    resize(360, 420);
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName("applications");
    list_->setIconSize(QSize(iconSize, iconSize));
    for (const auto& app : platform::workspace()->installedApplications()) {
        auto* item = new QListWidgetItem(applicationIcon(app.icon), QString::fromStdString(app.name), list_);
        item->setData(Qt::UserRole, QString::fromStdString(app.bundleIdentifier));
    }
    layout->addWidget(list_);
    if (list_->count() == 0) {
        auto* none = Form::caption(QStringLiteral("No installed applications were found."), this);
        none->setObjectName("no-applications");
        layout->addWidget(none);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    choose_ = buttons->addButton(QStringLiteral("Choose"), QDialogButtonBox::AcceptRole);
    choose_->setObjectName("choose");
    choose_->setEnabled(false);
    layout->addWidget(buttons);
    QObject::connect(list_, &QListWidget::currentItemChanged, this,
                     [this](QListWidgetItem* current) { choose_->setEnabled(current != nullptr); });
    QObject::connect(list_, &QListWidget::itemActivated, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

std::optional<std::string> ApplicationPicker::chosen() const {
    const QListWidgetItem* current = list_->currentItem();
    if (!current) return std::nullopt;
    return current->data(Qt::UserRole).toString().toStdString();
}

FileOrFolderPicker::FileOrFolderPicker(QWidget* parent) : QFileDialog(parent) {
    setObjectName("file-picker");
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    setWindowTitle(QStringLiteral("Choose a File or Folder"));
}

void FileOrFolderPicker::accept() {
    const QStringList selected = selectedFiles();
    // What is not there is the dialog's to explain, as it does for a mistyped name.
    if (selected.isEmpty() || !QFileInfo::exists(selected.front())) return QFileDialog::accept();
    chosen_ = selected.front().toStdString();
    QDialog::accept();
}

}  // namespace pellory

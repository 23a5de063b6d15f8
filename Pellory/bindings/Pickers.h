#pragma once
// The dialogs behind the "Choose…" buttons of the binding editors: an installed application,
// or a file or folder. Each is made, run modally by its caller, then read.
#include <QDialog>
#include <QFileDialog>
#include <optional>
#include <string>

class QListWidget;
class QPushButton;

namespace pellory {

// The applications the desktop offers in its menus, by name with their icons.
class ApplicationPicker : public QDialog {
public:
    explicit ApplicationPicker(QWidget* parent);

    // The identifier of the selected application; nothing before one is selected.
    std::optional<std::string> chosen() const;

private:
    QListWidget* list_;
    QPushButton* choose_;
};

// A file or a folder: "Choose" takes the selected item, also a folder, and a double click still
// opens a folder.
class FileOrFolderPicker : public QFileDialog {
public:
    explicit FileOrFolderPicker(QWidget* parent);

    void accept() override;
    // The path accepted; nothing before one was.
    std::optional<std::string> chosen() const { return chosen_; }

private:
    std::optional<std::string> chosen_;
};

}  // namespace pellory

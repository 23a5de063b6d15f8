#pragma once
// The sheet in which one vault entry is filled in or changed. It edits a private copy, reshapes
// expiries as they are typed, warns about card numbers that fail the checksum, and hands a tidied
// copy to its caller, which stores it. It never touches the store itself.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "VaultKit/VaultCrypto.h"
#include "VaultKit/VaultItem.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pellory {

class VaultEditor : public QDialog {
public:
    // Stores the item, then answers with why it could not (nothing once stored).
    using Answer = std::function<void(std::optional<std::string> failure)>;
    using OnSave = std::function<void(VaultItem, Answer)>;
    static constexpr QSize sheetSize{520, 520};

    VaultEditor(bool isNew, VaultItem draft, std::optional<VaultCrypto::Protection> protection, OnSave onSave,
                QWidget* parent = nullptr);

    const VaultItem& draft() const { return draft_; }
    const std::optional<std::string>& failure() const { return failure_; }
    std::optional<std::string> cardWarning() const;
    bool isBlank() const;
    // Writes a field's text into the draft as that field formats it.
    void setValue(const VaultField& field, const std::string& text);
    void setTitle(const std::string& text);
    // The sheet closes once the store answers; Save waits meanwhile.
    void save();
    bool isSaving() const { return saving_; }

    static std::string footerText(std::optional<VaultCrypto::Protection> protection);

private:
    void refresh();

    VaultItem draft_;
    OnSave onSave_;
    std::optional<std::string> failure_;
    bool saving_ = false;
    QLabel* warningLine_ = nullptr;
    QLabel* failureLine_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

}  // namespace pellory

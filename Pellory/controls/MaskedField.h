#pragma once
// A one-line field of the vault's forms that can rewrite its text as the user types: an expiry
// field turns whatever is typed into "MM/YY" with the insertion point at the end. Every change
// goes straight into the binding. It holds secrets: nothing here logs its text.
#include <QLineEdit>
#include <optional>

#include "Pellory/controls/Binding.h"
#include "VaultKit/VaultItem.h"

namespace pellory {

class MaskedField : public QLineEdit {
public:
    // How a vault field's text is entered: the vault's own field formats.
    using Format = VaultField::Format;

    MaskedField(Binding<QString> text, std::optional<QString> placeholder, Format format, QWidget* parent = nullptr);

    // The owner's binding or placeholder changed: the text is replaced only when it differs, so
    // the insertion point stays where it is otherwise.
    void updateView(Binding<QString> text, std::optional<QString> placeholder);
    // The same with the current binding and placeholder, after the owner changed the value.
    void refresh();

    Format format() const { return format_; }

protected:
    // Unfocused text that does not fit ends in "…", as a label's would.
    void paintEvent(QPaintEvent* event) override;

private:
    void textWasEdited(const QString& value);

    Binding<QString> text_;
    std::optional<QString> placeholder_;
    const Format format_;
};

}  // namespace pellory

#pragma once
// The pieces the settings and welcome windows are made of: sections with their header, labels in
// the text styles, captions in the callout size and the secondary colour, symbol images and
// radio-group pickers.
#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "Pellory/ui/style/TextStyle.h"

class QButtonGroup;
class QRadioButton;
class QVBoxLayout;

namespace pellory::Form {

// The large image scale of the symbols beside a line of text.
inline constexpr int largeSymbolSize = 22;

// Fills `pane` with a frameless scroll area whose content is one vertical column; returns the
// column, whose parent widget is the scrolled content.
QVBoxLayout* scrollingColumn(QWidget* pane);

// A group with its header and a vertical layout.
QGroupBox* section(const QString& title, QWidget* parent);
QVBoxLayout* sectionLayout(QGroupBox* section);

// A plain-text label in the given text style that wraps onto as many lines as its text needs;
// `secondary` draws it in the palette's secondary colour. A view that shows markup says so on
// the label it made.
QLabel* label(const QString& text, TextStyle::Style style, bool secondary, QWidget* parent);
QLabel* caption(const QString& text, QWidget* parent);  // callout, secondary

// The catalogue's symbol drawn at `size` pixels; the label keeps the symbol name as its
// "symbol" property so the picture can be checked.
QLabel* symbolLabel(std::string_view symbol, int size, QWidget* parent);
void setSymbol(QLabel* label, std::string_view symbol, int size);
// The symbol painted in one colour (status images, the accent tint).
void setSymbol(QLabel* label, std::string_view symbol, int size, const QColor& tint);

// An orange warning: the triangle beside a line in `style` that wraps.
struct Warning {
    QWidget* box;
    QLabel* line;
};
Warning warning(const QString& text, TextStyle::Style style, QWidget* parent);

// A titled group of radio buttons; `chosen` runs with the button's id when the user picks one.
class RadioPicker : public QWidget {
public:
    RadioPicker(const QString& title, QWidget* parent);
    QRadioButton* addOption(int id, const QString& label, const QString& objectName);
    void clearOptions();
    // Checks the option without reporting it as chosen.
    void setChecked(int id);
    int checkedId() const;
    std::vector<int> optionIds() const;

    std::function<void(int)> chosen;

private:
    QButtonGroup* group_;
    QVBoxLayout* options_;
};

}  // namespace pellory::Form

#pragma once
// Text helpers the vault's views share: our strings as Qt's, and a length counted in characters
// as a reader sees them (grapheme clusters), not in UTF-16 units.
#include <QString>
#include <QTextBoundaryFinder>
#include <string>
#include <string_view>

namespace pellory::vaulttext {

inline QString q(const std::string& text) { return QString::fromStdString(text); }
inline QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

inline int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

}  // namespace pellory::vaulttext

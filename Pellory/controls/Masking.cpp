#include "Pellory/controls/Masking.h"

#include <QChar>
#include <QList>
#include <QStringView>
#include <string>

namespace pellory::Masking {

namespace {

constexpr std::size_t maximumDigits = 4;
constexpr std::size_t monthDigits = 2;

QString fromCodePoints(const std::u32string& codePoints) {
    return QString::fromUcs4(codePoints.data(), static_cast<qsizetype>(codePoints.size()));
}

}  // namespace

QString formatExpiry(const QString& text) {
    // By code point, so a digit outside the basic plane counts once.
    std::u32string digits;
    for (char32_t codePoint : QStringView(text).toUcs4()) {
        if (!QChar::isNumber(codePoint)) continue;
        digits.push_back(codePoint);
        if (digits.size() == maximumDigits) break;
    }
    if (digits.size() <= monthDigits) return fromCodePoints(digits);
    return fromCodePoints(digits.substr(0, monthDigits)) + u'/' + fromCodePoints(digits.substr(monthDigits));
}

}  // namespace pellory::Masking

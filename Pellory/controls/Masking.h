#pragma once
// The rewrite of a card expiry as it is typed.
#include <QString>

namespace pellory::Masking {

// The characters of `text` that have a numeric value, in order, at most four; with three or
// four, "/" after the first two ("1225" gives "12/25", "122" gives "12/2", "1" gives "1").
QString formatExpiry(const QString& text);

}  // namespace pellory::Masking

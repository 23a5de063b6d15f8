#pragma once
// The user's number forms for the selection bar's Sum, from Qt's idea of the system locale.
#include <QLocale>

#include "SelectionKit/NumberLocale.h"

namespace pellory::selection {

NumberLocale numberLocale(const QLocale& locale);

}  // namespace pellory::selection

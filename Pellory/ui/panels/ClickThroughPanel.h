#pragma once
// What makes a panel one the pointer and the keyboard pass through: it shows without taking
// focus, draws on a clear background and never takes a click.
#include <QString>
#include <QWidget>

namespace pellory {

inline void makeClickThrough(QWidget& panel, const QString& name) {
    panel.setObjectName(name);
    panel.setAttribute(Qt::WA_ShowWithoutActivating);
    panel.setAttribute(Qt::WA_TranslucentBackground);
    panel.setAttribute(Qt::WA_TransparentForMouseEvents);
    panel.setFocusPolicy(Qt::NoFocus);
}

}  // namespace pellory

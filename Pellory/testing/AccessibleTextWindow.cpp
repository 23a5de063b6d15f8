// A window with one text field whose text is selected, for the tests of the accessibility-bus
// selection reader. Arguments: the text, the selection's start and length (in characters).
// Prints "ready" once the field has the keyboard focus in the active window.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <text> <start> <length>\n", argv[0]);
        return 2;
    }
    QLineEdit field;
    field.setAccessibleName(QStringLiteral("Selection test field"));
    field.setText(QString::fromUtf8(argv[1]));
    field.setGeometry(40, 60, 400, 40);
    field.show();
    field.activateWindow();
    field.setFocus();
    field.setSelection(QString::fromUtf8(argv[2]).toInt(), QString::fromUtf8(argv[3]).toInt());

    // Readiness is checked on the event loop, so the window's activation has been handled.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!field.hasFocus() || !field.isActiveWindow()) {
            field.activateWindow();
            field.setFocus();
            return;
        }
        poll.stop();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}

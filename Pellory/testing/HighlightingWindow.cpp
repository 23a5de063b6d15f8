// A window with one text field, for the program's tests on Wayland desktops whose terminals cannot
// run there: the user highlights its text with the keys (Ctrl+A), which the field offers as the
// primary selection, as a terminal does with a highlight. Argument: the field's text. Prints
// "active" each time the window takes the keyboard (its highlight cleared then, so each highlight
// is a new one), "highlighted" once it offered a highlight, and "escape" for each Escape that
// reaches it. Its caret does not blink, so
// pictures of a still screen agree.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <cstdio>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class Field : public QLineEdit {
protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) say("escape");
        QLineEdit::keyPressEvent(event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // A client of the Wayland session it is started in, as the program under test is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "wayland");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <text>\n", argv[0]);
        return 2;
    }
    QApplication::setCursorFlashTime(0);
    Field field;
    field.setText(QString::fromUtf8(argv[1]));
    field.resize(480, 60);
    QObject::connect(&field, &QLineEdit::selectionChanged, [&] {
        if (!field.hasSelectedText()) return;
        QGuiApplication::clipboard()->setText(field.selectedText(), QClipboard::Selection);
        say("highlighted");
    });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, [&](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return;
        field.deselect();
        say("active");
    });
    field.show();
    field.setFocus();
    return app.exec();
}

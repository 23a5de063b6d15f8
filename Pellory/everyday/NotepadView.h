#pragma once
// The note's content in both presentations: the editor, the word count and "Copy All".
// Main thread only.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "PlatformKit/dispatch/Signal.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace pellory {

class Notepad;
class Toast;

class NotepadView : public QWidget {
public:
    // `toast` must outlive the view.
    NotepadView(std::shared_ptr<Notepad> notepad, bool isUnderMenuBar, Toast& toast, QWidget* parent);

    // "Saved as you type" for an empty note, else the word count.
    static std::string statusText(bool isEmpty, std::size_t wordCount);

    QPlainTextEdit* editor() const { return editor_; }
    void copyAll();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    // The editor's text as the note's display form: its own characters (no-break spaces too), a
    // "\n" between paragraphs.
    std::string editorText() const;

    // The editor's text when last shown or read; an edit is what changed since.
    std::string shown_;

    std::shared_ptr<Notepad> notepad_;
    bool isUnderMenuBar_;
    Toast& toast_;
    QPlainTextEdit* editor_;
    QLabel* status_;
    QPushButton* copyAll_;
    platform::ScopedConnection changed_;
};

}  // namespace pellory

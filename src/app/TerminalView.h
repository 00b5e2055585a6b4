#pragma once
// The terminal: an unwrapped text area that console output and the program's
// own lines are appended to through the received-text filter, with its length
// bounded. Appends edit the document at its ends only, so a stream of small
// chunks never relays out the whole text.
//
// What the user types here is the console's: each key that types a character
// is handed on as its byte (bytesTyped), at once; the view shows it only with
// local echo, else the console's echo shows it. Keys of the window's commands
// are the window's actions; one whose action is disabled arrives here and is
// handed on as commandKey, so the window can say why nothing happened.
#include <QByteArray>
#include <QPlainTextEdit>
#include <QPointer>

namespace kestrel {

class TerminalView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TerminalView(QWidget* parent = nullptr);

    // Cuts the head when the bound is reached, appends the filtered chunk,
    // puts the caret at the end, scrolls to it and takes the focus.
    // Returns the text as filtered, for whoever also keeps it (the log).
    QByteArray appendChunk(const QByteArray& chunk);
    void clearText();
    // The user's Backspace: the character before the caret goes, as the
    // console rubs out the last one typed. A selection is let go, not
    // deleted: the console knows nothing of it.
    void deleteBeforeCaret();

    // The text as 8-bit characters with CR LF line breaks, and its length
    // counted the same way (a line break is two characters).
    QByteArray terminalText() const;
    qsizetype terminalLength() const;

    // Local echo: a typed character is also inserted at the caret, for a
    // device that does not echo.
    void setLocalEcho(bool on) { localEcho_ = on; }
    bool localEcho() const { return localEcho_; }
    // While typing is refused (a transfer has the line) a typed key sends
    // nothing and shows nothing: typingRefused is told instead.
    void setTypingAllowed(bool allowed) { typingAllowed_ = allowed; }
    bool typingAllowed() const { return typingAllowed_; }

signals:
    void bytesTyped(const QByteArray& bytes);
    void typingRefused();
    // A key of the window's key table that no enabled action took.
    void commandKey(int command);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void cutHead(qsizetype count);

    // A cut can fall between the CR and the LF of a line break; the document
    // cannot hold a lone LF, so it is remembered here until the next cut.
    bool leadingLineFeed_ = false;
    bool localEcho_ = false;
    bool typingAllowed_ = true;
};

// Keys typed while another of the window's controls has the focus (the Stop
// button, a status field) are the console's all the same: this hands them to
// the terminal, once. Return there does nothing; Tab and the keys that type
// nothing keep their usual way.
class TypingForwarder : public QObject {
public:
    TypingForwarder(TerminalView* view, QObject* parent) : QObject(parent), view_(view) {}
    void watch(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<TerminalView> view_;
};

} // namespace kestrel

#pragma once
// When the window may close. The user's ways out (Exit, Escape, the window's
// close button) ask "Quit Kestrel?" first; the local command "quit" and the
// end signals do not ask. A quit while something runs asks it to stop and
// closes the window once the link is idle; the window's closing steps run
// once, just before it closes.
#include <functional>

class QObject;

namespace kestrel {

class MonitorLink;

class QuitControl {
public:
    // question: "Quit Kestrel?", true for Yes. beforeClose: the window's
    // closing steps (its size stored, the port closed). close: closes the
    // window (its close event then finds the close allowed). Queued calls
    // go through `context`, so none outlives the window.
    QuitControl(MonitorLink& link, QObject* context, std::function<bool()> question,
                std::function<void()> beforeClose, std::function<void()> close);
    QuitControl(const QuitControl&) = delete;
    QuitControl& operator=(const QuitControl&) = delete;

    // A quit has been asked for and not taken back: nothing new should start
    // (an auto file's offer, a command).
    bool pending() const { return pending_; }

    // Exit or Escape: asks, then quits at once or once what runs has stopped.
    void confirm();
    // "quit" or a signal: quits once what runs has ended, without asking.
    void withoutAsking();
    // The link has become idle: a pending quit goes on now.
    void linkIdle();
    // The window is about to close (its close button, or close()): true
    // when it may, after asking where nobody has yet.
    bool closeRequested();

private:
    enum class Answer { No, Now, Later };
    Answer ask();
    void finish();
    void prepareClose();

    MonitorLink& link_;
    QObject* context_;
    std::function<bool()> question_;
    std::function<void()> beforeClose_;
    std::function<void()> close_;
    bool pending_ = false;
    bool closeAllowed_ = false;
};

} // namespace kestrel

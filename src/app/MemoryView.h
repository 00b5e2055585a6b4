#pragma once
// The memory view: a window of its own beside the terminal, where the user
// reads a block of the console's memory and looks at it as a hexadecimal and
// Latin-1 grid. Read takes the address and length typed; Refresh (Ctrl+R)
// reads the same range again and marks the bytes that changed; Compare with
// File... reads the file's length from the address and marks every byte that
// differs from the file; Save As... writes the bytes read to a file; Go to
// (Ctrl+G) selects the byte at an address. Every read is the monitor layer's
// memory-read job on the link, so while one runs the rest of the window is
// refused as during any transfer; Stop ends it.
#include "MemoryModel.h"
#include "Task.h"
#include "Transfer.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kestrel {

class MemoryGrid;
class MonitorLink;
class UserDialogs;

class MemoryView : public QWidget {
    Q_OBJECT
public:
    // A window of its own (a tool window of `parent`); shown with show().
    MemoryView(MonitorLink& link, UserDialogs& dialogs, QWidget* parent = nullptr);
    ~MemoryView() override;

    // How a read is started on the link. By default the view starts it
    // itself (MonitorLink::start); a window that counts its running
    // operations starts it as its own jobs instead.
    using JobStarter = std::function<void(Task<void> job)>;
    void setJobStarter(JobStarter starter) { startJob_ = std::move(starter); }
    // Mirrors another progress bar (the main window's, which the memory-read
    // job drives) in the view's own while the view reads.
    void followProgress(QProgressBar* bar);

    // The commands, as the buttons and keys run them.
    void read();
    void refresh();
    void compareWithFile();
    void saveAs();
    void goToAddress();
    void stop();

    bool reading() const { return reading_; }
    const MemoryModel& model() const { return model_; }
    MemoryGrid* grid() const { return grid_; }
    QLineEdit* addressField() const { return address_; }
    QLineEdit* lengthField() const { return length_; }
    QLineEdit* goToField() const { return goTo_; }
    QPushButton* readButton() const { return readButton_; }
    QPushButton* refreshButton() const { return refreshButton_; }
    QPushButton* compareButton() const { return compareButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* stopButton() const { return stopButton_; }
    QProgressBar* progressBar() const { return progress_; }
    // What the last command came to ("Identical: 4096 bytes at 80010000").
    QString statusText() const;

signals:
    // A read has started (true) or ended (false): the link is busy while it
    // runs.
    void readingChanged(bool reading);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Purpose { Read, Refresh, Compare };
    struct Request {
        Purpose purpose;
        quint32 address;
        quint32 length;
        QByteArray file; // Compare: what the file holds
        QString fileName;
    };

    // Starts the memory-read job, unless the line is taken.
    void start(Request request);
    static Task<void> readJob(QPointer<MemoryView> view, MonitorLink& link, Request request);
    void finish(const Request& request, TransferOutcome outcome, QByteArray bytes,
                const QString& failure);
    // Whether the line is free for a read; says why not when it is not.
    bool lineFree();
    void setReading(bool on);
    void updateButtons();
    void showStatus(const QString& text);
    void showSelection();

    MonitorLink& link_;
    UserDialogs& dialogs_;
    MemoryModel model_;
    JobStarter startJob_;
    bool reading_ = false;
    // The range of the last read that showed anything, for Refresh.
    quint32 lastAddress_ = 0;
    quint32 lastLength_ = 0;

    QLineEdit* address_ = nullptr;
    QLineEdit* length_ = nullptr;
    QLineEdit* goTo_ = nullptr;
    QPushButton* readButton_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* compareButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    MemoryGrid* grid_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* selection_ = nullptr;
};

} // namespace kestrel

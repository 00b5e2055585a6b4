#pragma once
// Every modal thing the window shows goes through this seam: the real
// implementation runs the widgets, tests answer instead of blocking.
#include "DataDownload.h"
#include "Host.h"
#include "PortProfile.h"
#include "ReceiveFile.h"

#include <QFont>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace kestrel {

// What an open-file chooser is asked with, in the terms of the program's own
// filter strings ("All Files (*.*) | *.* ||").
struct FileChooserRequest {
    QString filter;
    QString defaultSuffix; // empty: none
    QString initialName;
    // For a save chooser: a file that is there is added to, not replaced, so
    // it is taken without the question before replacing.
    bool appends = false;
};

class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // A message with an OK button; the caption is the application's name.
    virtual void message(QWidget* parent, const QString& text, BoxIcon icon) = 0;
    // A message whose OK a job waits for without the window stopping in it
    // (the auto file's "msgbox" and "pause"): `closed` is called once the
    // user has closed it. The message widget, if it stays open, is returned
    // so that it can be taken back.
    virtual QWidget* openMessage(QWidget* parent, const QString& text,
                                 std::function<void()> closed) {
        message(parent, text, BoxIcon::Warning);
        closed();
        return nullptr;
    }
    // Yes or No, with the question icon; true for Yes.
    virtual bool question(QWidget* parent, const QString& text) = 0;
    // The chosen full path, or nothing when the user cancelled.
    virtual std::optional<QString> openFileName(QWidget* parent,
                                                const FileChooserRequest& request) = 0;
    // A name to save under, chosen in a save chooser that asks before an
    // existing file is replaced; nothing when the user cancelled.
    virtual std::optional<QString> saveFileName(QWidget* parent,
                                                const FileChooserRequest& request) = 0;
    virtual std::optional<QFont> chooseFont(QWidget* parent, const QFont& initial) = 0;
    // Runs the Port Settings dialog opened on `fields`; the fields read back
    // on OK, nothing on Cancel.
    virtual std::optional<PortDialogFields> portSettings(QWidget* parent,
                                                         const PortDialogFields& fields) = 0;
    // Both start with empty fields; OK closes them only once the file is
    // named and every number is 1 to 8 hexadecimal digits (an optional 0x
    // first) in its range, a receive length from 1 to 16 MiB.
    virtual std::optional<DownloadRequest> download(QWidget* parent) = 0;
    virtual std::optional<ReceiveRequest> receive(QWidget* parent) = 0;
    virtual void about(QWidget* parent) = 0;
    virtual void help(QWidget* parent, const QString& text) = 0;
    // Closes every dialog that is open without an answer (as Cancel or No
    // would): the program has been asked to end.
    virtual void dismissAll() {}
};

} // namespace kestrel

/*
 * Declares the UserDialogs implementation that runs real Qt widgets; it overrides every method of
 * the interface, including the two that have default bodies, openMessage and dismissAll.
 */
#pragma once
// The dialog seam on real widgets.
#include "UserDialogs.h"

namespace kestrel {

class WidgetDialogs : public UserDialogs {
public:
    void message(QWidget* parent, const QString& text, BoxIcon icon) override;
    // The default shows a blocking message and calls `closed` at once; this one returns the open
    // box instead, and calls `closed` only when it closes.
    QWidget* openMessage(QWidget* parent, const QString& text,
                         std::function<void()> closed) override;
    bool question(QWidget* parent, const QString& text) override;
    std::optional<QString> openFileName(QWidget* parent,
                                        const FileChooserRequest& request) override;
    std::optional<QString> saveFileName(QWidget* parent,
                                        const FileChooserRequest& request) override;
    std::optional<QFont> chooseFont(QWidget* parent, const QFont& initial) override;
    std::optional<PortDialogFields> portSettings(QWidget* parent,
                                                 const PortDialogFields& fields) override;
    std::optional<DownloadRequest> download(QWidget* parent) override;
    std::optional<ReceiveRequest> receive(QWidget* parent) override;
    void about(QWidget* parent) override;
    void help(QWidget* parent, const QString& text) override;
    void dismissAll() override;
};

} // namespace kestrel

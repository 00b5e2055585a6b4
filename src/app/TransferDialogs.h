#pragma once
// The dialogs that ask for a file and hexadecimal numbers before a transfer:
// "File to download..." (file and address) and "Receive File" (file, address
// and length). Both start empty and remember nothing between uses. A number
// field takes only what can still become 1 to 8 hexadecimal digits after an
// optional 0x, and OK stays disabled until the file is named and every number
// is whole and in its range: a mistyped address or length never reaches the
// transfer, whose lenient conversion would make it 0.
#include "DataDownload.h"
#include "ReceiveFile.h"
#include "UserDialogs.h"

#include <QDialog>

#include <initializer_list>
#include <vector>

class QLineEdit;
class QPushButton;

namespace kestrel {

inline constexpr int FileNameFieldId = 1000;
inline constexpr int AddressFieldId = 1001;
inline constexpr int LengthFieldId = 1002;
inline constexpr int BrowseButtonId = 1005;

class TransferDialog : public QDialog {
    Q_OBJECT
public:
    QString fileName() const;
    QString fieldText(int id) const;

    // Closes with OK only when every field is valid; OK is enabled only then.
    void accept() override;
    // Browse: the chosen path replaces the file field; the others keep their
    // text.
    void browse();

protected:
    struct HexField {
        QString caption;
        int id;
        int refusal; // string number the disabled OK shows while the field is not valid
        quint32 minimum;
        quint32 maximum;
    };
    struct Layout {
        QString title;
        bool closeBox;
    };
    TransferDialog(QWidget* parent, UserDialogs& dialogs, const Layout& layout,
                   std::initializer_list<HexField> hexFields);

private:
    struct Field {
        QLineEdit* edit;
        int refusal;
    };
    // The first field that keeps OK disabled, or none.
    const Field* firstInvalidField() const;
    void updateOk();

    UserDialogs& dialogs_;
    std::vector<Field> fields_; // the file field first, in the order they are checked
    QPushButton* ok_ = nullptr;
};

class DownloadDialog : public TransferDialog {
    Q_OBJECT
public:
    DownloadDialog(QWidget* parent, UserDialogs& dialogs);
    DownloadRequest request() const;
};

class ReceiveDialog : public TransferDialog {
    Q_OBJECT
public:
    ReceiveDialog(QWidget* parent, UserDialogs& dialogs);
    ReceiveRequest request() const;
};

// The chooser behind both Browse buttons.
FileChooserRequest dataFileChooserRequest();

} // namespace kestrel

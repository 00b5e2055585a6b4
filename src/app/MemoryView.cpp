/*
 * Lets the user read a block of console memory, read the same range again, compare a range with a
 * file, save the block and jump to an address. Each command checks its own button's enabled state,
 * then goes through start, which runs a coroutine job on the MonitorLink; finish takes the result
 * back into the MemoryModel that the MemoryGrid draws. While a job runs, reading_ disables the
 * commands and gates the progress bar. lastAddress_ and lastLength_ hold the range that Refresh
 * reads again.
 */
#include "MemoryView.h"

#include "FileAccess.h"
#include "HexValidator.h"
#include "MemoryGrid.h"
#include "MemoryRead.h"
#include "MonitorLink.h"
#include "NumberText.h"
#include "Strings.h"
#include "UserDialogs.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QVBoxLayout>

#include <cstring>

namespace kestrel {

namespace {

QString hex8(quint32 value) {
    return QString::asprintf("%08x", unsigned(value));
}

QString hex2(quint8 value) {
    return QString::asprintf("%02x", unsigned(value));
}

const QString& fileFilter() {
    static const QString filter = QStringLiteral("All Files (*.*) | *.* ||");
    return filter;
}

} // namespace

MemoryView::MemoryView(MonitorLink& link, UserDialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), link_(link), dialogs_(dialogs) {
    setWindowTitle(QStringLiteral("Memory"));

    address_ = new QLineEdit(this);
    address_->setValidator(new HexValidator(0, 0xFFFFFFFF, address_));
    length_ = new QLineEdit(this);
    length_->setValidator(new HexValidator(1, LargestReceiveLength, length_));
    goTo_ = new QLineEdit(this);
    goTo_->setValidator(new HexValidator(0, 0xFFFFFFFF, goTo_));
    // Wide enough for ten characters of the current font plus some margin, so a full eight-digit
    // address with a 0x prefix fits each field.
    const int fieldWidth = fontMetrics().horizontalAdvance(QStringLiteral("0x00000000")) + 16;
    for (QLineEdit* field : {address_, length_, goTo_})
        field->setFixedWidth(fieldWidth);

    readButton_ = new QPushButton(QStringLiteral("&Read"), this);
    refreshButton_ = new QPushButton(QStringLiteral("Re&fresh"), this);
    refreshButton_->setToolTip(QStringLiteral("Read the same range again and mark what changed "
                                              "(Ctrl+R)"));
    compareButton_ = new QPushButton(QStringLiteral("&Compare with File..."), this);
    saveButton_ = new QPushButton(QStringLiteral("Save &As..."), this);
    stopButton_ = new QPushButton(QStringLiteral("&Stop"), this);

    // The range on top, the commands beside the grid, the progress and what
    // the last command came to below: the window is as wide as a row of
    // the grid and the buttons.
    auto* top = new QHBoxLayout;
    // Each caption is made the buddy of its field, so the caption's mnemonic moves focus into the
    // field.
    const auto addField = [&](const QString& caption, QLineEdit* field) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        top->addWidget(label);
        top->addWidget(field);
        top->addSpacing(8);
    };
    addField(QStringLiteral("A&ddress (hex)"), address_);
    addField(QStringLiteral("&Length (hex)"), length_);
    top->addStretch(1);
    addField(QStringLiteral("&Go to"), goTo_);

    grid_ = new MemoryGrid(model_, this);
    auto* commands = new QVBoxLayout;
    for (QPushButton* button : {readButton_, refreshButton_, compareButton_, saveButton_})
        commands->addWidget(button);
    commands->addStretch(1);
    commands->addWidget(stopButton_);
    auto* middle = new QHBoxLayout;
    middle->addWidget(grid_, 1);
    middle->addLayout(commands);

    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);

    // A long status wraps rather than widening the window.
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    // An Ignored horizontal policy keeps the label's text width out of the window's size hint, so
    // only the grid and the buttons decide the width.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    selection_ = new QLabel(this);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(selection_, 0, Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addWidget(progress_);
    layout->addLayout(statusRow);

    connect(readButton_, &QPushButton::clicked, this, &MemoryView::read);
    connect(refreshButton_, &QPushButton::clicked, this, &MemoryView::refresh);
    connect(compareButton_, &QPushButton::clicked, this, &MemoryView::compareWithFile);
    connect(saveButton_, &QPushButton::clicked, this, &MemoryView::saveAs);
    connect(stopButton_, &QPushButton::clicked, this, &MemoryView::stop);
    // Enter in either range field runs read, which checks the Read button's state itself, so an
    // unacceptable range does nothing.
    connect(address_, &QLineEdit::returnPressed, this, &MemoryView::read);
    connect(length_, &QLineEdit::returnPressed, this, &MemoryView::read);
    connect(goTo_, &QLineEdit::returnPressed, this, &MemoryView::goToAddress);
    // Only these two fields decide whether Read and Compare are enabled, so only their edits
    // trigger a recheck.
    for (QLineEdit* field : {address_, length_})
        connect(field, &QLineEdit::textChanged, this, &MemoryView::updateButtons);
    connect(grid_, &MemoryGrid::selectionChanged, this, &MemoryView::showSelection);

    auto* refreshKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    connect(refreshKey, &QShortcut::activated, this, &MemoryView::refresh);
    auto* goToKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), this);
    connect(goToKey, &QShortcut::activated, this, [this] {
        goTo_->setFocus();
        goTo_->selectAll();
    });
    auto* closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);

    // Sets the initial button states and the selection label before the window is first shown.
    updateButtons();
    showSelection();
    resize(sizeHint());
    address_->setFocus();
}

// Stops an active transfer so the job's QPointer finds the view gone and skips finish.
MemoryView::~MemoryView() {
    // The job finds the view gone and leaves the block unshown; it is not
    // left to run on for bytes nobody will see.
    if (reading_) link_.stopTransfer();
}

void MemoryView::followProgress(QProgressBar* bar) {
    // The lambda captures the other bar and copies its range and value into this window's own bar.
    connect(bar, &QProgressBar::valueChanged, this, [this, bar](int value) {
        // The window's other transfers move it too.
        if (!reading_) return;
        progress_->setRange(bar->minimum(), bar->maximum());
        progress_->setValue(value);
    });
}

QString MemoryView::statusText() const {
    return status_->text();
}

void MemoryView::showStatus(const QString& text) {
    status_->setText(text);
    status_->setToolTip(text);
}

void MemoryView::showSelection() {
    const qsizetype length = grid_->selectionLength();
    if (length == 0) {
        selection_->clear();
        return;
    }
    const qsizetype start = grid_->selectionStart();
    // One byte shows just its address; a range shows its first and last addresses, so 16 bytes
    // from 1000 give 00001000-0000100f (16 bytes).
    selection_->setText(
        length == 1 ? model_.addressText(start)
                    : QStringLiteral("%1-%2 (%3 bytes)")
                          .arg(model_.addressText(start), model_.addressText(start + length - 1))
                          .arg(length));
}

void MemoryView::updateButtons() {
    // hasAcceptableInput comes first, so both parses are dereferenced only when the validators
    // accept the text.
    const bool fields = address_->hasAcceptableInput() && length_->hasAcceptableInput();
    const bool fits = fields && fitsAddressSpace(*parseStrictHex32(address_->text()),
                                                 *parseStrictHex32(length_->text()));
    readButton_->setEnabled(!reading_ && fits);
    // The tooltip explains a disabled Read only when both fields are valid but the block would run
    // past the top of the address space.
    readButton_->setToolTip(fields && !fits ? QStringLiteral("The block would run past address "
                                                             "ffffffff.")
                                            : QString());
    refreshButton_->setEnabled(!reading_ && lastLength_ > 0);
    // Compare needs only the address, because its length comes from the file.
    compareButton_->setEnabled(!reading_ && address_->hasAcceptableInput());
    saveButton_->setEnabled(!reading_ && !model_.isEmpty());
    stopButton_->setEnabled(reading_);
}

void MemoryView::setReading(bool on) {
    // Returning early when nothing changes means readingChanged is emitted only on real
    // transitions.
    if (reading_ == on) return;
    reading_ = on;
    updateButtons();
    if (!on) progress_->reset();
    emit readingChanged(on);
}

bool MemoryView::lineFree() {
    // Another transfer holds the link, so the command is refused with a warning instead of being
    // queued.
    if (!link_.engaged()) return true;
    dialogs_.message(this, strings::text(strings::UploadInProgress), BoxIcon::Warning);
    return false;
}

// --- commands ---------------------------------------------------------------

void MemoryView::read() {
    // Checking the button also guards the Enter and Ctrl+R paths, which reach here while the
    // button is disabled.
    if (!readButton_->isEnabled()) return;
    start({Purpose::Read,
           *parseStrictHex32(address_->text()),
           *parseStrictHex32(length_->text()),
           {},
           {}});
}

void MemoryView::refresh() {
    if (!refreshButton_->isEnabled()) return;
    // Reads lastAddress_ and lastLength_, not the fields, so edits made since the last read do not
    // change what is refreshed.
    start({Purpose::Refresh, lastAddress_, lastLength_, {}, {}});
}

void MemoryView::compareWithFile() {
    if (!compareButton_->isEnabled() || !lineFree()) return;
    const quint32 address = *parseStrictHex32(address_->text());
    const std::optional<QString> path =
        dialogs_.openFileName(this, {fileFilter(), QString(), QStringLiteral("*.*")});
    if (!path) return;

    ExclusiveFile file;
    if (const FileErrorCategory failed = file.open(*path, ExclusiveFile::Mode::Read);
        failed != FileErrorCategory::None) {
        dialogs_.message(this, cantOpenFileMessage(*path, failed, file.lastErrno()),
                         BoxIcon::Warning);
        return;
    }
    const qint64 size = file.size();
    QString refusal;
    // Checked in this order: an empty file, then one longer than a single read can take, then a
    // range past ffffffff.
    if (size == 0)
        refusal = QStringLiteral("Cannot compare %1: the file is empty.").arg(*path);
    else if (size > LargestReceiveLength)
        refusal = QStringLiteral("Cannot compare %1: the file is longer than %2 bytes, the most "
                                 "a read takes.")
                      .arg(*path)
                      .arg(LargestReceiveLength);
    else if (!fitsAddressSpace(address, quint32(size)))
        refusal = QStringLiteral("Cannot compare %1: its %2 bytes from %3 would run past address "
                                 "ffffffff.")
                      .arg(*path)
                      .arg(size)
                      .arg(hex8(address));
    if (!refusal.isEmpty()) {
        dialogs_.message(this, refusal, BoxIcon::Warning);
        return;
    }
    QByteArray contents(size, Qt::Uninitialized);
    qint64 got = 0;
    // read may return fewer bytes than asked for, so it loops until the whole file is in or read
    // returns zero or less.
    while (got < size) {
        const qint64 n = file.read(contents.data() + got, size - got);
        if (n <= 0) break;
        got += n;
    }
    if (got != size) {
        // An errno of zero means the file ended before its reported size rather than a failed
        // read.
        const int error = file.lastErrno();
        dialogs_.message(this,
                         QStringLiteral("Cannot read %1: %2.")
                             .arg(*path, error ? QString::fromLocal8Bit(std::strerror(error))
                                               : QStringLiteral("it ended early")),
                         BoxIcon::Warning);
        return;
    }
    // Shows the file's length in the length field, so the range on screen matches what is read.
    length_->setText(QString::number(size, 16));
    start({Purpose::Compare, address, quint32(size), std::move(contents), *path});
}

void MemoryView::saveAs() {
    if (!saveButton_->isEnabled()) return;
    const std::optional<QString> path = dialogs_.saveFileName(
        this, {fileFilter(), QString(), hex8(model_.address()) + QStringLiteral(".bin")});
    if (!path) return;
    // Written beside the file under another name and renamed over it once
    // whole, so a failed write leaves the file as it was.
    QSaveFile file(*path);
    const QByteArray& bytes = model_.bytes();
    const bool saved =
        file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!saved) {
        const QString why = file.errorString();
        file.cancelWriting();
        const QString text = QStringLiteral("Cannot save %1: %2.").arg(*path, why);
        showStatus(text);
        dialogs_.message(this, text, BoxIcon::Warning);
        return;
    }
    showStatus(QStringLiteral("Saved %1 bytes at %2 to %3.")
                   .arg(bytes.size())
                   .arg(hex8(model_.address()), *path));
}

void MemoryView::goToAddress() {
    if (!goTo_->hasAcceptableInput()) return;
    const quint32 address = *parseStrictHex32(goTo_->text());
    // Jumps only to an address inside the block now shown; otherwise the status names the block's
    // range.
    if (const std::optional<qsizetype> offset = model_.offsetOf(address)) {
        grid_->select(*offset);
        grid_->setFocus();
        return;
    }
    showStatus(model_.isEmpty()
                   ? QStringLiteral("%1: nothing has been read yet.").arg(hex8(address))
                   : QStringLiteral("%1 is not in the block read (%2 to %3).")
                         .arg(hex8(address), model_.addressText(0),
                              model_.addressText(model_.size() - 1)));
}

void MemoryView::stop() {
    if (reading_) link_.stopTransfer();
}

void MemoryView::closeEvent(QCloseEvent* event) {
    // A block nobody is looking at is not worth the line.
    stop();
    QWidget::closeEvent(event);
}

// --- the read ---------------------------------------------------------------

void MemoryView::start(Request request) {
    // The link is checked again here because refresh and read do not call lineFree themselves.
    if (!lineFree()) return;
    setReading(true);
    showStatus(
        QStringLiteral("Reading %1 bytes at %2...").arg(request.length).arg(hex8(request.address)));
    // The job holds a QPointer, so a view destroyed during the read is never called back.
    Task<void> job = readJob(QPointer<MemoryView>(this), link_, std::move(request));
    // startJob_, when set, takes the job instead of the link; if the link refuses to start it, the
    // reading state is undone.
    if (startJob_)
        startJob_(std::move(job));
    else if (!link_.start(std::move(job)))
        setReading(false);
}

Task<void> MemoryView::readJob(QPointer<MemoryView> view, MonitorLink& link, Request request) {
    MemoryBlock block = co_await readMemory(link, request.address, request.length);
    // Checked after the await, because the view may have been destroyed while the read ran.
    if (view) view->finish(request, block.outcome, std::move(block.bytes), block.failure);
}

void MemoryView::finish(const Request& request, TransferOutcome outcome, QByteArray bytes,
                        const QString& failure) {
    setReading(false);
    const auto received = bytes.size();
    // NotStarted leaves the model and the last range as they were.
    if (outcome == TransferOutcome::NotStarted) {
        showStatus(QStringLiteral("Not read: %1.").arg(failure));
        return;
    }
    // How the read itself ended, when it did not bring the whole block.
    QString partial;
    if (outcome == TransferOutcome::Stopped)
        partial = QStringLiteral("Read stopped: %1 of %2 bytes.").arg(received).arg(request.length);
    else if (outcome == TransferOutcome::Failed)
        partial = QStringLiteral("Read failed: %1 of %2 bytes, %3.")
                      .arg(received)
                      .arg(request.length)
                      .arg(failure);
    const bool whole = partial.isEmpty();
    const QString at = hex8(request.address);

    // A refresh that brought nothing keeps the old range; any other request that started, even one
    // returning zero bytes, becomes the range Refresh repeats.
    if (received > 0 || request.purpose != Purpose::Refresh) {
        lastAddress_ = request.address;
        lastLength_ = request.length;
    }
    switch (request.purpose) {
    case Purpose::Read:
        model_.setBlock(request.address, std::move(bytes));
        showStatus(whole ? QStringLiteral("Read %1 bytes at %2.").arg(received).arg(at) : partial);
        break;
    case Purpose::Refresh: {
        if (received == 0) {
            // Nothing came: the block shown stays as it was.
            showStatus(partial);
            break;
        }
        const qsizetype changed = model_.refresh(std::move(bytes));
        QString text = changed == 0
                           ? QStringLiteral("Nothing changed since the last read.")
                           : QStringLiteral("%1 bytes changed since the last read.").arg(changed);
        // Overrides the plural form for a single byte.
        if (changed == 1) text = QStringLiteral("1 byte changed since the last read.");
        showStatus(whole ? QStringLiteral("Read %1 bytes at %2: %3").arg(received).arg(at, text)
                         : partial + QLatin1Char(' ') + text);
        break;
    }
    case Purpose::Compare: {
        const MemoryModel::Comparison result =
            model_.compare(request.address, std::move(bytes), request.file);
        QString text;
        if (result.first) {
            const qsizetype first = *result.first;
            // first lies below compared, which is at most the file's length, so
            // request.file[first] and byteAt(first) both index valid bytes.
            text = QStringLiteral("Different: %1 of %2 bytes differ from %3, the first at %4 "
                                  "(file %5, read %6).")
                       .arg(result.differing)
                       .arg(result.compared)
                       .arg(request.fileName, hex8(request.address + quint32(first)),
                            hex2(quint8(request.file[first])), hex2(model_.byteAt(first)));
        } else if (whole) {
            text = QStringLiteral("Identical: %1 bytes at %2").arg(result.compared).arg(at);
        } else {
            text =
                QStringLiteral("The %1 bytes that came are as in the file.").arg(result.compared);
        }
        showStatus(whole ? text : partial + QLatin1Char(' ') + text);
        // Selecting the first difference scrolls it into sight in the grid.
        if (result.first) grid_->select(*result.first);
        break;
    }
    }
    // Needed again after setReading(false) because the model's emptiness and lastLength_ may have
    // changed since.
    updateButtons();
}

} // namespace kestrel

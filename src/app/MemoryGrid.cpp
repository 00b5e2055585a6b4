/*
 * A scrolling hex view over a MemoryModel. Each row shows an address, the row's bytes in
 * hexadecimal and the same bytes as Latin-1 text, with marked bytes on coloured backgrounds and a
 * selection running between anchor_ and cursor_. The model's changed signal clamps the selection
 * and resets the scroll ranges, and paintEvent draws only the rows its update rectangle touches.
 * Keys, clicks and drags all move cursor_ through moveCursor, which scrolls it into view and emits
 * selectionChanged. The copy actions read that selection back from the model, and measure() sets
 * the column positions that painting and hit-testing share, so it runs again on every font change.
 */
#include "MemoryGrid.h"

#include "MemoryModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>

#include <algorithm>
#include <array>

namespace kestrel {

namespace {

constexpr int Margin = 4; // pixels left of the addresses
// With charWidth_ at 8 pixels, the hex column starts at 4 + (8 + 2) * 8 = 84 pixels.
constexpr int AddressChars = 8;
constexpr int GapChars = 2; // between the address, the bytes and the text

// None gives an invalid colour; the painting only asks for the colours of marked bytes.
QColor markColour(MemoryModel::Mark mark) {
    switch (mark) {
    case MemoryModel::Mark::Changed:
        return QColor(0xff, 0xd5, 0x4f); // amber
    case MemoryModel::Mark::Differs:
        return QColor(0xff, 0x8a, 0x80); // red
    case MemoryModel::Mark::None:
        break;
    }
    return {};
}

} // namespace

// measure() runs before modelChanged() because updateScrollBars() needs rowHeight_ and charWidth_.
// The actions' shortcuts are widget-scoped, so they fire only while the grid has focus, and
// addActions makes them work without the menu open.
MemoryGrid::MemoryGrid(MemoryModel& model, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    measure();

    copyHex_ = new QAction(QStringLiteral("&Copy as Hex Text"), this);
    copyHex_->setShortcut(QKeySequence::Copy);
    copyHex_->setShortcutContext(Qt::WidgetShortcut);
    connect(copyHex_, &QAction::triggered, this, &MemoryGrid::copyHex);
    copyBytes_ = new QAction(QStringLiteral("Copy as &Bytes"), this);
    copyBytes_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    copyBytes_->setShortcutContext(Qt::WidgetShortcut);
    connect(copyBytes_, &QAction::triggered, this, &MemoryGrid::copyBytes);
    selectAll_ = new QAction(QStringLiteral("Select &All"), this);
    selectAll_->setShortcut(QKeySequence::SelectAll);
    selectAll_->setShortcutContext(Qt::WidgetShortcut);
    connect(selectAll_, &QAction::triggered, this, [this] {
        // An empty model is skipped, since size() - 1 would put cursor_ at -1.
        if (!model_.isEmpty()) {
            anchor_ = 0;
            cursor_ = model_.size() - 1;
            viewport()->update();
            emit selectionChanged();
        }
    });
    addActions({copyHex_, copyBytes_, selectAll_});

    connect(&model_, &MemoryModel::changed, this, &MemoryGrid::modelChanged);
    // The vertical scroll bar counts rows, and topRow() reads it, so a new value needs only a
    // repaint.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            qOverload<>(&QWidget::update));
    modelChanged();
}

qsizetype MemoryGrid::selectionLength() const {
    // Otherwise the length is at least 1, because a cursor with anchor_ equal to it still selects
    // its own byte.
    if (model_.isEmpty()) return 0;
    return std::max(anchor_, cursor_) - selectionStart() + 1;
}

void MemoryGrid::select(qsizetype offset, qsizetype length) {
    if (model_.isEmpty()) return;
    const qsizetype last = model_.size() - 1;
    anchor_ = std::clamp<qsizetype>(offset, 0, last);
    // A length of zero or less selects one byte, and both ends are clamped. With 100 bytes,
    // select(95, 10) gives anchor_ 95 and cursor_ 99.
    cursor_ = std::clamp<qsizetype>(offset + std::max<qsizetype>(length, 1) - 1, 0, last);
    ensureVisible(anchor_);
    viewport()->update();
    emit selectionChanged();
}

int MemoryGrid::topRow() const {
    return verticalScrollBar()->value();
}

int MemoryGrid::visibleRows() const {
    // Never below 1, even in a viewport shorter than a row, so paging and scrolling always move.
    return std::max(1, viewport()->height() / std::max(rowHeight_, 1));
}

void MemoryGrid::copyHex() {
    if (model_.isEmpty()) return;
    QApplication::clipboard()->setText(model_.hexCopy(selectionStart(), selectionLength()));
}

void MemoryGrid::copyBytes() {
    if (model_.isEmpty()) return;
    const QByteArray bytes = model_.bytesCopy(selectionStart(), selectionLength());
    // Both a raw-bytes format and a Latin-1 text form are offered, so a target that takes only
    // text can still paste. The clipboard takes ownership of the QMimeData.
    auto* data = new QMimeData;
    data->setData(QStringLiteral("application/octet-stream"), bytes);
    data->setText(QString::fromLatin1(bytes));
    QApplication::clipboard()->setMimeData(data);
}

void MemoryGrid::modelChanged() {
    const qsizetype size = model_.size();
    if (size == 0) {
        // Both ends are clamped to the new size, so the selection never points past the data. An
        // empty model leaves them at 0, and the empty checks elsewhere guard that.
        anchor_ = cursor_ = 0;
    } else {
        anchor_ = std::min(anchor_, size - 1);
        cursor_ = std::min(cursor_, size - 1);
    }
    updateScrollBars();
    viewport()->update();
    emit selectionChanged();
}

void MemoryGrid::measure() {
    const QFontMetricsF metrics(font());
    // Each column is the width of '0' in the fixed-pitch font, never below 1 pixel. Rows get 2
    // pixels of spacing.
    charWidth_ = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('0')));
    rowHeight_ = qCeil(metrics.height()) + 2;
    ascent_ = qCeil(metrics.ascent()) + 1;
    hexLeft_ = Margin + (AddressChars + GapChars) * charWidth_;
    // The text column begins HexTextWidth - 1 + GapChars characters after hexLeft_.
    textLeft_ = hexLeft_ + (MemoryModel::HexTextWidth - 1 + GapChars) * charWidth_;
}

int MemoryGrid::contentWidth() const {
    // This is the full drawn width, with BytesPerRow text characters and a margin on each side. It
    // sets the horizontal scroll range and the size hint.
    return qCeil(textLeft_ + MemoryModel::BytesPerRow * charWidth_) + 2 * Margin;
}

QSize MemoryGrid::sizeHint() const {
    const int frame = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    // The hint is wide enough for the whole row plus the frame and the vertical scroll bar, and 24
    // rows high.
    return {contentWidth() + frame, 24 * rowHeight_ + 2 * frameWidth()};
}

void MemoryGrid::updateScrollBars() {
    const int rows = model_.rowCount();
    const int page = visibleRows();
    // The maximum lets the last page just fill the view. With 100 rows and 20 visible, the top row
    // runs from 0 to 80. The horizontal bar counts pixels instead.
    verticalScrollBar()->setRange(0, std::max(0, rows - page));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    const int width = contentWidth();
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(qCeil(charWidth_));
}

void MemoryGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A resize changes the page size, so the scroll ranges follow.
    updateScrollBars();
}

void MemoryGrid::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A new font changes every column position and the row height.
        measure();
        updateScrollBars();
        viewport()->update();
    }
}

void MemoryGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const qreal x0 = -horizontalScrollBar()->value();
    const int first = topRow();
    // Only the rows under the update rectangle are drawn. With rowHeight_ 18, topRow() 10 and a
    // rectangle spanning y 40 to 100, rows 12 to 15 are painted, each at (row - 10) * 18.
    const int last = std::min(model_.rowCount() - 1, first + event->rect().bottom() / rowHeight_);
    for (int row = first + event->rect().top() / rowHeight_; row <= last; ++row)
        paintRow(painter, row, x0, (row - first) * rowHeight_);
}

// A row is drawn as few strings as its colours allow (one for the
// hexadecimal and one for the text, unless a selection or a mark begins or
// ends in it): a string costs the same to draw whatever its length.
void MemoryGrid::paintRow(QPainter& painter, int row, qreal x0, int y) const {
    const QPalette& palette = this->palette();
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    const qsizetype selFirst = selectionStart();
    const qsizetype selLast = selFirst + selectionLength() - 1;
    const qreal baseline = y + ascent_;

    // Addresses are drawn in the muted placeholder colour.
    painter.setPen(palette.color(QPalette::PlaceholderText));
    painter.drawText(QPointF(x0 + Margin, baseline), model_.rowAddressText(row));

    const qsizetype start = qsizetype(row) * MemoryModel::BytesPerRow;
    // The last row may be partial. With 40 bytes and 16 per row, row 2 starts at 32 and holds 8.
    const int count = int(std::min<qsizetype>(MemoryModel::BytesPerRow, model_.size() - start));
    const QString hex = model_.rowHexText(row);
    const QString text = model_.rowLatin1Text(row);
    const auto hexX = [&](int column) {
        return x0 + hexLeft_ + MemoryModel::hexColumn(column) * charWidth_;
    };
    const auto textX = [&](int column) { return x0 + textLeft_ + column * charWidth_; };

    // Each byte's colours: 0 plain, 1 marked, 2 selected.
    std::array<int, MemoryModel::BytesPerRow> look{};
    for (int column = 0; column < count; ++column) {
        const qsizetype at = start + column;
        const MemoryModel::Mark mark = model_.mark(at);
        const bool selected = at >= selFirst && at <= selLast;
        look[std::size_t(column)] = selected ? 2 : mark != MemoryModel::Mark::None ? 1 : 0;
        if (!selected && mark == MemoryModel::Mark::None) continue;
        const QColor back = selected ? palette.color(group, QPalette::Highlight) : markColour(mark);
        // A selected run is one band: the space after a byte is filled too,
        // unless the byte ends the selection or its row.
        const bool joined = selected && at < selLast && column + 1 < count;
        // Without the join, the band covers just the byte's two digits, so separate marks stay
        // separate.
        const qreal right = joined ? hexX(column + 1) : hexX(column) + 2 * charWidth_;
        painter.fillRect(QRectF(hexX(column), y, right - hexX(column), rowHeight_), back);
        painter.fillRect(QRectF(textX(column), y, charWidth_, rowHeight_), back);
        if (selected && mark != MemoryModel::Mark::None) {
            // A marked byte keeps its mark as a line under it.
            painter.fillRect(QRectF(hexX(column), y + rowHeight_ - 3, 2 * charWidth_, 3),
                             markColour(mark));
            painter.fillRect(QRectF(textX(column), y + rowHeight_ - 3, charWidth_, 3),
                             markColour(mark));
        }
    }
    // Runs of bytes with equal looks share one string. The looks 0,0,2,2,2,0 are drawn as three
    // hex strings and three text strings.
    for (int from = 0; from < count;) {
        int to = from + 1;
        while (to < count && look[std::size_t(to)] == look[std::size_t(from)])
            ++to;
        const int kind = look[std::size_t(from)];
        painter.setPen(kind == 2   ? palette.color(group, QPalette::HighlightedText)
                       : kind == 1 ? QColor(Qt::black)
                                   : palette.color(QPalette::Text));
        const int hexFrom = MemoryModel::hexColumn(from);
        // The +2 takes in the last byte's second digit and leaves out the gap after it.
        const int hexTo = MemoryModel::hexColumn(to - 1) + 2;
        painter.drawText(QPointF(hexX(from), baseline), hex.mid(hexFrom, hexTo - hexFrom));
        painter.drawText(QPointF(textX(from), baseline), text.mid(from, to - from));
        from = to;
    }
}

std::optional<qsizetype> MemoryGrid::byteAt(QPoint point) const {
    if (model_.isEmpty()) return std::nullopt;
    const qreal x = point.x() + horizontalScrollBar()->value();
    // Rows are clamped, so a drag above or below the view still hits a byte.
    const int row =
        std::clamp(topRow() + std::max(point.y(), 0) / rowHeight_, 0, model_.rowCount() - 1);
    int column = 0;
    // Points in the gap just before the text column count as text. They give column -1 there,
    // which is clamped to 0.
    if (x >= textLeft_ - charWidth_) {
        column = qFloor((x - textLeft_) / charWidth_);
    } else {
        // The byte whose two digits end nearest after the point.
        const int inHex = qFloor((x - hexLeft_) / charWidth_);
        while (column < 15 && MemoryModel::hexColumn(column) + 2 <= inHex)
            ++column;
    }
    column = std::clamp(column, 0, MemoryModel::BytesPerRow - 1);
    // The min maps a point past the end of a partial last row to the last byte.
    return std::min(qsizetype(row) * MemoryModel::BytesPerRow + column, model_.size() - 1);
}

void MemoryGrid::moveCursor(qsizetype to, bool extend) {
    if (model_.isEmpty()) return;
    cursor_ = std::clamp<qsizetype>(to, 0, model_.size() - 1);
    // Without Shift the selection collapses onto the cursor; with it, the anchor stays put.
    if (!extend) anchor_ = cursor_;
    ensureVisible(cursor_);
    viewport()->update();
    emit selectionChanged();
}

void MemoryGrid::ensureVisible(qsizetype offset) {
    const int row = int(offset / MemoryModel::BytesPerRow);
    const int top = topRow();
    const int page = visibleRows();
    // The view scrolls only as far as needed: to make the row the top one, or the bottom visible
    // one.
    if (row < top)
        verticalScrollBar()->setValue(row);
    else if (row >= top + page)
        verticalScrollBar()->setValue(row - page + 1);
}

void MemoryGrid::keyPressEvent(QKeyEvent* event) {
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const qsizetype row = MemoryModel::BytesPerRow;
    const qsizetype page = qsizetype(visibleRows()) * row;
    switch (event->key()) {
    case Qt::Key_Left:
        moveCursor(cursor_ - 1, extend);
        break;
    case Qt::Key_Right:
        moveCursor(cursor_ + 1, extend);
        break;
    case Qt::Key_Up:
        // Up and Down do nothing at the first or last row rather than clamping, which keeps the
        // cursor in its column.
        if (cursor_ >= row) moveCursor(cursor_ - row, extend);
        break;
    case Qt::Key_Down:
        if (cursor_ + row < model_.size()) moveCursor(cursor_ + row, extend);
        break;
    case Qt::Key_PageUp:
        // Paging up past the start lands in the same column of row 0.
        moveCursor(cursor_ >= page ? cursor_ - page : cursor_ % row, extend);
        break;
    case Qt::Key_PageDown: {
        const qsizetype down = cursor_ + page;
        moveCursor(down < model_.size() ? down : model_.size() - 1, extend);
        break;
    }
    case Qt::Key_Home:
        moveCursor(control ? 0 : cursor_ - cursor_ % row, extend);
        break;
    case Qt::Key_End:
        // End on a partial last row points past the data, and moveCursor clamps it to the last
        // byte.
        moveCursor(control ? model_.size() - 1 : cursor_ - cursor_ % row + row - 1, extend);
        break;
    default:
        // Other keys go to the scroll area, so its own scrolling keys still work.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void MemoryGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Shift-click extends the selection from the anchor.
    if (const std::optional<qsizetype> at = byteAt(event->position().toPoint()))
        moveCursor(*at, event->modifiers() & Qt::ShiftModifier);
}

void MemoryGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint point = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls a row at a time.
    if (point.y() < 0)
        verticalScrollBar()->setValue(topRow() - 1);
    else if (point.y() >= viewport()->height())
        verticalScrollBar()->setValue(topRow() + 1);
    if (const std::optional<qsizetype> at = byteAt(point)) moveCursor(*at, true);
}

void MemoryGrid::mouseReleaseEvent(QMouseEvent* event) {
    // The press chose the byte; the release ends the drag.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void MemoryGrid::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addActions({copyHex_, copyBytes_});
    menu.addSeparator();
    menu.addAction(selectAll_);
    // Copying is enabled only when there are bytes to copy.
    const bool any = !model_.isEmpty();
    copyHex_->setEnabled(any);
    copyBytes_->setEnabled(any);
    menu.exec(event->globalPos());
}

} // namespace kestrel

#pragma once
// The memory view's grid: a MemoryModel drawn as rows of an address, sixteen
// bytes in hexadecimal and the same bytes as Latin-1, in a fixed-pitch font.
// Only the rows in sight are drawn, straight from the model, so a block of
// megabytes scrolls as fast as a short one. A selection runs from one byte to
// another in address order, as the bytes lie in memory; it is copied as
// hexadecimal text or as the bytes themselves.
#include <QAbstractScrollArea>

#include <optional>

class QAction;
class QPainter;

namespace kestrel {

class MemoryModel;

class MemoryGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit MemoryGrid(MemoryModel& model, QWidget* parent = nullptr);

    // The selected bytes: from the first to the last, both included. The
    // byte at the cursor alone when nothing more is selected; none in an
    // empty block.
    qsizetype selectionStart() const { return std::min(anchor_, cursor_); }
    qsizetype selectionLength() const;
    qsizetype cursor() const { return cursor_; }
    // Selects bytes [offset, offset + length) with the cursor on the last,
    // and scrolls the first into sight.
    void select(qsizetype offset, qsizetype length = 1);
    // The first row drawn at the top.
    int topRow() const;
    int visibleRows() const;
    int rowHeight() const { return rowHeight_; }
    // Wide enough for a whole row, tall enough for a screenful.
    QSize sizeHint() const override;

    // The clipboard: the selection as hexadecimal text, or as the bytes
    // (application/octet-stream, and as Latin-1 text for programs that take
    // only text).
    void copyHex();
    void copyBytes();

    QAction* copyHexAction() const { return copyHex_; }
    QAction* copyBytesAction() const { return copyBytes_; }

signals:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void modelChanged();
    void measure();
    void updateScrollBars();
    // The byte under a point of the viewport; the nearest one in the row
    // when the point is between bytes, nothing in an empty block.
    std::optional<qsizetype> byteAt(QPoint point) const;
    void moveCursor(qsizetype to, bool extend);
    void ensureVisible(qsizetype offset);
    int contentWidth() const;
    void paintRow(QPainter& painter, int row, qreal x0, int y) const;

    MemoryModel& model_;
    qsizetype anchor_ = 0;
    qsizetype cursor_ = 0;
    // A character's advance in the fixed-pitch font, fractions kept: a row's
    // hexadecimal is drawn as whole strings, and the marks under it must
    // fall where the font puts each byte.
    qreal charWidth_ = 0;
    int rowHeight_ = 0;
    int ascent_ = 0;
    // Left edges, in pixels from the content's left.
    qreal hexLeft_ = 0;
    qreal textLeft_ = 0;
    QAction* copyHex_ = nullptr;
    QAction* copyBytes_ = nullptr;
    QAction* selectAll_ = nullptr;
};

} // namespace kestrel

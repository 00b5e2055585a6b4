#include "AboutDialog.h"

#include "AppIdentity.h"
#include "DialogButtons.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>

namespace kestrel {

QStringList AboutDialog::lines() {
    return {
        QStringLiteral("Kestrel Version ") + shortVersion(),
        QStringLiteral("PC-Yaroze comms utility."),
        QStringLiteral("F3 - Auto operation"),
        QStringLiteral("Shift+F3 - Repeat last AUTO operation"),
        QStringLiteral("F4 - Binary file download to yaroze"),
        QStringLiteral("F5 - Formatted file download to yaroze"),
        QStringLiteral("F12 - Port Settings"),
        QStringLiteral("Ctrl+F - Select Font"),
    };
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Kestrel"));

    // The icon at the top left, the lines beside it, OK at the top right;
    // the key lines run below OK, so they may reach under it.
    auto* grid = new QGridLayout(this);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->setHorizontalSpacing(fontMetrics().averageCharWidth() * 2);

    auto* icon = new QLabel;
    icon->setPixmap(QIcon(QStringLiteral(":/kestrel.png")).pixmap(32, 32));
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);

    const QStringList texts = lines();
    grid->addWidget(new QLabel(texts[0]), 0, 1);
    grid->addWidget(new QLabel(texts[1]), 1, 1, Qt::AlignTop);
    // The version and the tag line stand apart from the key list.
    grid->setRowMinimumHeight(2, fontMetrics().height() / 2);
    for (qsizetype i = 2; i < texts.size(); ++i)
        grid->addWidget(new QLabel(texts[i]), static_cast<int>(i) + 1, 1, 1, 2);

    grid->addWidget(okCancelColumn(this, dialogButton(QStringLiteral("OK"))), 0, 2, 2, 1,
                    Qt::AlignTop | Qt::AlignRight);
}

} // namespace kestrel

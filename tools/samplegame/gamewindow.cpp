/*
 * Builds the sample game's window in a single constructor, stacking its widgets from top to
 * bottom; no pointers are kept, since the window is the parent of each widget and deletes it.
 */
#include "gamewindow.h"

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvel {

GameWindow::GameWindow(const QString &title, const QString &build, const QStringList &arguments,
                       const QString &workingFolder, QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(title);
    resize(640, 420);

    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    QFont headingFont = heading->font();
    headingFont.setPointSize(headingFont.pointSize() * 2);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    // The text is empty when the installed config is absent or names no version, and then the row
    // is left out.
    if (!build.isEmpty())
        layout->addWidget(new QLabel(build, this));

    const QString count = arguments.size() == 1
                              ? tr("Started with 1 argument:")
                              : tr("Started with %1 arguments:").arg(arguments.size());
    layout->addWidget(new QLabel(count, this));
    auto *list = new QListWidget(this);
    // One row per argument keeps an argument containing spaces distinct from two separate ones.
    for (const QString &argument : arguments)
        list->addItem(argument);
    layout->addWidget(list, 1);

    auto *folder = new QLabel(tr("Working folder: %1").arg(workingFolder), this);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder->setWordWrap(true);
    layout->addWidget(folder);

    // Created without a parent; addLayout() below hands it to the main layout, which then owns it.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *quit = new QPushButton(tr("Quit game"), this);
    connect(quit, &QPushButton::clicked, this, [] { QApplication::quit(); });
    buttons->addWidget(quit);
    layout->addLayout(buttons);
}

} // namespace orvel

#pragma once

#include <QStringList>
#include <QWidget>

namespace orvel {

// The sample game's only window: the title and build it was installed as,
// and exactly how the launcher started it.
class GameWindow : public QWidget
{
    Q_OBJECT

public:
    GameWindow(const QString &title, const QString &build, const QStringList &arguments,
               const QString &workingFolder, QWidget *parent = nullptr);
};

} // namespace orvel

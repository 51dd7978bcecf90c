#pragma once

#include "pages/page.h"

#include <QString>

class QFrame;

namespace orvel {

class GameProfile;

// Where the game is discussed and supported: three cards, each opening one of
// the profile's links in the default browser. A link the profile leaves
// empty disables its card's button.
class CommunityPage : public Page
{
    Q_OBJECT

public:
    explicit CommunityPage(QWidget *parent = nullptr);
    // Takes the links from profile instead of the process-wide one.
    explicit CommunityPage(const GameProfile &profile, QWidget *parent = nullptr);
    ~CommunityPage() override;

    QFrame *addLinkCard(const QString &title, const QString &description,
                        const QString &buttonText, const QString &link, QWidget *parent);
};

} // namespace orvel

#pragma once

#include "pages/page.h"

class QLabel;

namespace orvel {

class GameProfile;
class HeroBanner;
class LogoView;

// The first page: the hero picture with the game's identity over its lower
// left corner. The action bar below carries the controls.
class HomePage : public Page
{
    Q_OBJECT

public:
    explicit HomePage(QWidget *parent = nullptr);
    // Takes the identity and artwork from profile instead of the
    // process-wide one.
    explicit HomePage(const GameProfile &profile, QWidget *parent = nullptr);
    ~HomePage() override;

    HeroBanner *heroBanner() const { return m_hero; }
    LogoView *logoView() const { return m_logo; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *stageBadge() const { return m_stage; }
    QLabel *taglineLabel() const { return m_tagline; }

private:
    HeroBanner *m_hero = nullptr;
    LogoView *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_stage = nullptr;
    QLabel *m_tagline = nullptr;
};

} // namespace orvel

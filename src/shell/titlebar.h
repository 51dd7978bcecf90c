#pragma once

#include "shell/navpage.h"

#include <QHash>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QLabel;

namespace orvel {

class ChannelSelector;
class GameProfile;
class LogoView;
class NavTab;
class TitleBarButton;

// The main window's own caption: studio word mark, page tabs, branch
// selector, version and window buttons. It only reports requests; the main
// window acts on them. Empty stretches and passive labels drag the window.
class TitleBar : public QWidget
{
    Q_OBJECT

public:
    explicit TitleBar(QWidget *parent = nullptr);
    // With the given profile's studio name and word mark instead of the
    // process-wide profile's.
    TitleBar(const GameProfile &profile, QWidget *parent = nullptr);
    ~TitleBar() override;

    void setVersionText(const QString &text);
    void setCurrentPage(int index);
    int currentPage() const { return m_currentPage; }
    void setMaximized(bool maximized);
    ChannelSelector *channelSelector() const { return m_channelSelector; }

    NavTab *tab(int index) const { return m_tabs.value(index); }
    TitleBarButton *minimizeButton() const { return m_minimize; }
    TitleBarButton *maximizeButton() const { return m_maximize; }
    TitleBarButton *closeButton() const { return m_close; }
    QLabel *versionLabel() const { return m_version; }
    QLabel *studioNameLabel() const { return m_studioName; }
    LogoView *wordmark() const { return m_wordmark; }

    // Marks a passive child as part of the caption: it never takes the
    // mouse and the window's hit test treats it as empty caption.
    static void makeCaptionPassthrough(QWidget *widget);

signals:
    void pageRequested(orvel::NavPage page);
    void minimizeRequested();
    void maximizeRestoreRequested();
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void onTabClicked(int index);
    void fitVersionLabel();
    void followSelectedTab();

    QButtonGroup *m_tabGroup = nullptr;
    QHash<int, NavTab *> m_tabs;
    int m_currentPage = 0;
    LogoView *m_wordmark = nullptr;
    QLabel *m_studioName = nullptr;
    QLabel *m_version = nullptr;
    ChannelSelector *m_channelSelector = nullptr;
    TitleBarButton *m_minimize = nullptr;
    TitleBarButton *m_maximize = nullptr;
    TitleBarButton *m_close = nullptr;
};

} // namespace orvel

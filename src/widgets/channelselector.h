#pragma once

#include "data/gameprofile.h"
// QPointer<ChannelPopup> needs the complete type wherever this header goes.
#include "widgets/channelpopup.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace orvel {

// The compact field that shows the followed release channel and opens the
// channel popup. It switches nothing itself: its owner forwards
// channelSelected to the game manager and calls setChannelId once the
// change is announced.
class ChannelSelector : public QWidget
{
    Q_OBJECT

public:
    explicit ChannelSelector(QWidget *parent = nullptr);
    ~ChannelSelector() override;

    void setChannelId(const QString &channelId);
    QString channelId() const { return m_channelId; }
    // The profile whose channels are offered; the process-wide one unless a
    // caller hands another. Resets the shown channel to its default.
    void setProfile(const GameProfile &profile);
    // The open popup, or null.
    ChannelPopup *popup() const;

    // Where a popup of popupSize opens for a selector at selectorGlobal on
    // a screen whose available area is available (null: no screen found).
    static QPoint popupPosition(const QRect &selectorGlobal, const QSize &popupSize,
                                const QRect &available);

    QSize sizeHint() const override;

public slots:
    void showPopup();

signals:
    void channelSelected(const QString &channelId);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString shownName() const;
    void refreshSize();

    GameProfile m_profile;
    QString m_channelId;
    double m_hover = 0.0;
    QVariantAnimation *m_hoverAnimation = nullptr;
    QPointer<ChannelPopup> m_popup;
    bool m_keyboardFocus = false;
};

} // namespace orvel

#pragma once

#include "data/gameprofile.h"
// QPointer<ChannelPopup> needs the complete type wherever this header goes.
#include "widgets/channelpopup.h"

#include <QPointer>
#include <QString>
#include <QWidget>

namespace orvel {

class ControlBehaviour;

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
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString shownName() const;
    void refreshSize();

    GameProfile m_profile;
    QString m_channelId;
    ControlBehaviour *m_behaviour = nullptr;
    QPointer<ChannelPopup> m_popup;
};

} // namespace orvel

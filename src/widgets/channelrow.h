#pragma once

#include <QString>
#include <QWidget>

namespace orvel {

struct ReleaseChannel;

// One channel in the channel popup: its name, its description and, on the
// channel being followed, an accent bar and an "ACTIVE" tag.
class ChannelRow : public QWidget
{
    Q_OBJECT

public:
    ChannelRow(const ReleaseChannel &channel, bool active, QWidget *parent);
    ~ChannelRow() override;

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    QString description() const { return m_description; }
    bool isActive() const { return m_active; }
    bool isHovered() const { return m_hovered; }
    // The popup moves the highlight here for the keyboard.
    void setHovered(bool hovered);

signals:
    void hoverEntered();
    // A screen reader pressed the row.
    void pressRequested();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_id;
    QString m_name;
    QString m_description;
    bool m_active = false;
    bool m_hovered = false;
};

} // namespace orvel

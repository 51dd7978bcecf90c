#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace orvel {

class ChannelRow;
struct ReleaseChannel;

// The list the channel selector opens: one row per channel of the profile,
// built once and never updated while open. Deletes itself when closed; a
// pick closes it first and then hands the id to the completion.
class ChannelPopup : public QWidget
{
    Q_OBJECT

public:
    using Completion = std::function<void(const QString &)>;

    // Rows for the process-wide profile's channels.
    ChannelPopup(const QString &currentId, Completion completion, QWidget *parent);
    // Rows for the given channels, in their order.
    ChannelPopup(const QList<ReleaseChannel> &channels, const QString &currentId,
                 Completion completion, QWidget *parent);
    ~ChannelPopup() override;

    QList<ChannelRow *> rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void highlight(int index);
    int highlighted() const;
    void pick(ChannelRow *row);

    QList<ChannelRow *> m_rows;
    Completion m_completion;
};

} // namespace orvel

#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace orvel {

// One line of the settings page: label and description on the left, the
// control on the right, a hairline underneath.
class SettingRow : public QWidget
{
    Q_OBJECT

public:
    SettingRow(const QString &label, const QString &description, QWidget *parent = nullptr);
    ~SettingRow() override;

    // Re-parents control to the row; it also takes the row's label as its
    // accessible name unless it has one.
    void setControl(QWidget *control);
    QWidget *control() const { return m_control; }
    void setPlanned(bool planned);
    bool isPlanned() const;

    QString label() const;
    QString description() const;
    void setDescription(const QString &description);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_planned = nullptr;
    QWidget *m_control = nullptr;
    QHBoxLayout *m_layout = nullptr;
};

} // namespace orvel

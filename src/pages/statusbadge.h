#pragma once

#include <QWidget>

class QVariantAnimation;

namespace orvel {

enum class ServiceStatus;

// The service status as a dot and an upper-case label. The dot pulses
// while connecting, and only while the animation switch is on.
class StatusBadge : public QWidget
{
    Q_OBJECT

public:
    explicit StatusBadge(QWidget *parent = nullptr);
    ~StatusBadge() override;

    void setStatus(ServiceStatus status, const QString &detail);

    ServiceStatus status() const { return m_status; }
    double pulse() const { return m_pulse; }
    bool isPulsing() const;

    // The label of a status; empty for a value outside the enum.
    static QString label(ServiceStatus status);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void onAnimationsEnabledChanged(bool enabled);
    QFont labelFont() const;

    ServiceStatus m_status;
    double m_pulse = 0.0;
    QVariantAnimation *m_pulseAnimation = nullptr;
};

} // namespace orvel

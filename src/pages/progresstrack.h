#pragma once

#include <QWidget>

class QVariantAnimation;

namespace orvel {

// The thin progress bar of the action bar: glides forward to each new
// value, jumps back at once, or sweeps while the amount is unknown.
class ProgressTrack : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressTrack(QWidget *parent = nullptr);
    ~ProgressTrack() override;

    void setValue(double value);
    void setIndeterminate(bool indeterminate);
    void setThickness(int height);

    double value() const { return m_target; }
    // What is drawn now; trails value() while the glide runs.
    double shownValue() const { return m_shown; }
    bool isIndeterminate() const { return m_indeterminate; }
    bool isSweeping() const;
    bool isGliding() const;

    // The sweep's segment length on a track of this width.
    static int sweepLength(int width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void onAnimationsEnabledChanged(bool enabled);

    double m_target = 0.0;
    double m_shown = 0.0;
    double m_phase = 0.0;
    bool m_indeterminate = false;
    QVariantAnimation *m_valueAnimation = nullptr;
    QVariantAnimation *m_sweepAnimation = nullptr;
};

} // namespace orvel

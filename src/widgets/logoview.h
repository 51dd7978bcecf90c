#pragma once

#include <QPixmap>
#include <QWidget>

namespace orvel {

// A word-mark image at a fixed logical height, scaled once for the screen's
// pixel ratio when it is set. Passive: presses on it drag the window.
class LogoView : public QWidget
{
    Q_OBJECT

public:
    explicit LogoView(QWidget *parent = nullptr);
    ~LogoView() override;

    // A path starting with ":" is a Qt resource; any other is looked up with
    // theme::resolveResourcePath. A missing or broken image leaves width 0;
    // an empty path shows nothing and logs nothing.
    void setLogo(const QString &path, int height);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_source;
    QPixmap m_rendered;
    int m_height = 24;
};

} // namespace orvel

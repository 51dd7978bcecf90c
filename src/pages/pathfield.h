#pragma once

#include <QLineEdit>

namespace orvel {

// A read-only field for a folder path: a path too long for it loses its
// middle, not its start or its last folder, and the whole of it is the
// tooltip.
class PathField : public QLineEdit
{
    Q_OBJECT

public:
    explicit PathField(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString m_fullText;
};

} // namespace orvel

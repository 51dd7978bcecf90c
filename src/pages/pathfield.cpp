#include "pages/pathfield.h"

#include <QStyle>
#include <QStyleOptionFrame>

namespace orvel {

PathField::PathField(QWidget *parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
}

void PathField::setFullText(const QString &text)
{
    m_fullText = text;
    setToolTip(text);
    // Screen readers get the whole path, not the shortened one.
    setAccessibleDescription(text);
    elide();
}

void PathField::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    elide();
}

void PathField::elide()
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    // QLineEdit keeps two pixels free on either side of its text.
    const int room = contents.width() - margins.left() - margins.right() - 4;
    const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, room);
    if (shown != text()) {
        setText(shown);
        setCursorPosition(0);
    }
}

} // namespace orvel

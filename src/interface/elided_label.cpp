/*
 * Paints plain text made of three escaped parts, shortening the middle one to the room the other
 * two leave. The setters all end in set_parts(), which stores the parts, gives QLabel their join
 * as text() and refreshes the tool tip. Painting and the tool tip both ask shown_text(), whose
 * answer depends on the current width, so a resize refreshes the tool tip too.
 */
#include "elided_label.h"

#include "platform/diagnostics.h"

#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setText(const QString& text)
{
    set_text(text, QString());
}

void ElidedLabel::set_text(const QString& head, const QString& tail)
{
    set_parts(QString(), head, tail);
}

void ElidedLabel::set_parts(const QString& lead, const QString& name, const QString& tail)
{
    // Control characters (a line break in a name) are shown as escapes, so
    // the row stays one line.
    lead_ = diagnostics::escaped(lead);
    name_ = diagnostics::escaped(name);
    tail_ = diagnostics::escaped(tail);
    QLabel::setText(lead_ + name_ + tail_);
    update_tool_tip();
}

bool ElidedLabel::is_wrapped() const
{
    return needed_width() > contentsRect().width();
}

int ElidedLabel::wrapped_height(int width) const
{
    // The height of 1 << 20 is practically endless, so only the width limits the text; a width
    // below 1 counts as 1.
    return fontMetrics().boundingRect(QRect(0, 0, qMax(width, 1), 1 << 20), Qt::TextWordWrap, text()).height();
}

QString ElidedLabel::shown_text() const
{
    const QFontMetrics metrics = fontMetrics();
    const int width = contentsRect().width();
    if (is_wrapped())
        return text();
    if (metrics.horizontalAdvance(text()) <= width)
        return text();
    const int room = width - metrics.horizontalAdvance(lead_) - metrics.horizontalAdvance(tail_);
    return lead_ + metrics.elidedText(name_, Qt::ElideMiddle, qMax(room, 0)) + tail_;
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Any width will do: the text is elided to fit it.
    QSize hint = QLabel::minimumSizeHint();
    hint.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("…")) + 2 * margin());
    return hint;
}

int ElidedLabel::needed_width() const
{
    const QFontMetrics metrics = fontMetrics();
    // A long name asks for no more than the width of 12 'x'; a shorter one asks for its own width,
    // so it does not cause wrapping needlessly.
    const int name = qMin(metrics.horizontalAdvance(name_), metrics.horizontalAdvance(QString(12, QLatin1Char('x'))));
    // A pixel to spare: advances are rounded.
    return metrics.horizontalAdvance(lead_) + name + metrics.horizontalAdvance(tail_) + 1;
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    // Drawn here in place of QLabel, which would paint the whole text() unelided.
    QPainter painter(this);
    drawFrame(&painter);
    const int flags = QStyle::visualAlignment(layoutDirection(), alignment())
                      | (is_wrapped() ? int(Qt::TextWordWrap) : 0);
    style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), shown_text(),
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    update_tool_tip();
}

void ElidedLabel::update_tool_tip()
{
    setToolTip(!is_wrapped() && is_elided() ? text() : QString());
}

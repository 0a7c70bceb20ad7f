/*
 * Draws the tray icon for a state by painting a coloured dot over the base icon, once for each of
 * five sizes, so that the tray can pick a picture that fits.
 */
#include "tray_state.h"

#include <QPainter>
#include <QPixmap>

namespace {

QColor dot_colour(TrayState state)
{
    switch (state) {
    case TrayState::Copying:
        return QColor(0xf0, 0xa0, 0x00);
    case TrayState::Done:
        return QColor(0x1e, 0xb0, 0x3c);
    case TrayState::Fault:
        return QColor(0xd8, 0x1e, 0x1e);
    case TrayState::Idle:
        break;
    }
    // An invalid colour, which is not painted with because tray_state_icon returns early for Idle.
    return QColor();
}

QPixmap with_dot(const QIcon& base, int size, const QColor& colour)
{
    QPixmap pixmap = base.pixmap(size, size);
    // QIcon may return a smaller picture than asked for, or none. It is then stretched onto a
    // transparent square, so the dot's position holds.
    if (pixmap.isNull() || pixmap.size() != QSize(size, size)) {
        QPixmap canvas(size, size);
        canvas.fill(Qt::transparent);
        if (!pixmap.isNull()) {
            QPainter copy(&canvas);
            copy.drawPixmap(QRect(0, 0, size, size), pixmap);
        }
        pixmap = canvas;
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, qMax(1, size / 16)));
    painter.setBrush(colour);
    // At size 32 the dot's square starts at 16,16 and is 15 wide, leaving room for the outline.
    const int dot = size / 2;
    painter.drawEllipse(QRect(size - dot, size - dot, dot - 1, dot - 1));
    return pixmap;
}

}  // namespace

QIcon tray_state_icon(const QIcon& base, TrayState state)
{
    if (state == TrayState::Idle)
        return base;
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(with_dot(base, size, dot_colour(state)));
    return icon;
}

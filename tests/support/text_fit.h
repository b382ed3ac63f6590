#pragma once

// Finds text that a window cuts or draws over other text: the check behind
// every "nothing is cut" test of the windows and of the screenshots.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

namespace tavaro::test {

namespace detail {

inline QString describe(const QWidget* w) {
    QString text;
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        text = l->text();
    } else if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        text = b->text();
    }
    return QStringLiteral("%1 \"%2\"").arg(w->objectName(), text.left(40));
}

inline bool shows_text(const QWidget* w) {
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        return !l->text().isEmpty() && l->pixmap().isNull();
    }
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        return !b->text().isEmpty();
    }
    return false;
}

// The rectangle of `w` left visible by its ancestors up to `top`, in
// top's coordinates.
inline QRect visible_rect(const QWidget* w, const QWidget* top) {
    QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
        r &= QRect(p->mapTo(top, QPoint(0, 0)), p->size());
        if (p == top) {
            break;
        }
    }
    return r;
}

// Room the text needs inside the widget, beyond which it is cut.
inline bool text_fits(const QWidget* w) {
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->textFormat() == Qt::RichText || Qt::mightBeRichText(l->text())) {
            return l->sizeHint().height() <= l->height() + 1;
        }
        const QRect inner = l->contentsRect();
        if (l->wordWrap()) {
            return l->heightForWidth(l->width()) <= l->height() + 1;
        }
        const QFontMetrics fm(l->font());
        const QRect need = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft, l->text());
        return need.width() <= inner.width() + 1 && need.height() <= inner.height() + 1;
    }
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        const QFontMetrics fm(b->font());
        int need = fm.horizontalAdvance(b->text());
        if (!b->icon().isNull()) {
            need += b->iconSize().width() + 4;
        }
        // A check box's indicator takes its share of the width.
        const int extra = qobject_cast<const QPushButton*>(b) != nullptr ? 0 : 24;
        return need + extra <= b->width() && fm.height() <= b->height();
    }
    return true;
}

}  // namespace detail

// One line per text widget of `top` that is cut (by its own size or by an
// ancestor's edge) or that overlaps another text widget. Empty when all fit.
inline QStringList cut_or_overlapping_text(const QWidget* top) {
    QStringList problems;
    std::vector<const QWidget*> texts;
    for (const QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top) || !detail::shows_text(w)) {
            continue;
        }
        const QRect whole(w->mapTo(top, QPoint(0, 0)), w->size());
        if (detail::visible_rect(w, top) != whole) {
            problems << QStringLiteral("cut by an edge: ") + detail::describe(w);
        } else if (!detail::text_fits(w)) {
            problems << QStringLiteral("text too big for it: ") + detail::describe(w);
        }
        texts.push_back(w);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const QWidget* a = texts[i];
            const QWidget* b = texts[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) {
                continue;
            }
            const QRect ra(a->mapTo(top, QPoint(0, 0)), a->size());
            const QRect rb(b->mapTo(top, QPoint(0, 0)), b->size());
            if (ra.intersects(rb)) {
                problems << QStringLiteral("overlap: ") + detail::describe(a) +
                                QStringLiteral(" / ") + detail::describe(b);
            }
        }
    }
    return problems;
}

}  // namespace tavaro::test

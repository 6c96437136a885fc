#include "formframes.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>

namespace {

class EdgeKeeper : public QObject
{
public:
    explicit EdgeKeeper(QFrame *frame)
        : QObject(frame), keptFrame(frame), scrollArea(qobject_cast<QAbstractScrollArea *>(frame))
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != keptFrame || event->type() != QEvent::Paint)
            return false;
        QPainter painter(keptFrame);
        // What the viewport would have filled, here in the same device pixels
        // as the edges around it, so that no column is left between them.
        if (scrollArea)
            painter.fillRect(scrollArea->viewport()->geometry(), keptFrame->palette().base());
        if (!ownEdges())
            return false; // the style draws the frame over it, as usual
        // Fusion's outline, lightened as its frame draws it, in whole
        // device-independent pixels: each edge lands on device pixels
        // the widget owns.
        const QColor edge = keptFrame->palette().window().color().darker(140).lighter(108);
        const QRect r = keptFrame->rect();
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), edge);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), edge);
        painter.fillRect(QRect(r.left(), r.top() + 1, 1, r.height() - 2), edge);
        painter.fillRect(QRect(r.right(), r.top() + 1, 1, r.height() - 2), edge);
        return true;
    }

private:
    bool ownEdges() const
    {
        // A desktop's platform theme (qt5ct, say) may hand out Fusion inside
        // a proxy style of its own.
        const QStyle *style = keptFrame->style();
        while (auto *proxy = qobject_cast<const QProxyStyle *>(style))
            style = proxy->baseStyle();
        return keptFrame->devicePixelRatioF() != 1.0 &&
               keptFrame->frameShape() == QFrame::StyledPanel &&
               style->objectName().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
    }

    QFrame *keptFrame;
    QAbstractScrollArea *scrollArea;
};

} // namespace

void FormFrames::keepEdges(QFrame *frame)
{
    if (auto *area = qobject_cast<QAbstractScrollArea *>(frame))
        area->viewport()->setAutoFillBackground(false);
    frame->installEventFilter(new EdgeKeeper(frame));
}

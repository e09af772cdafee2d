// Notices a widget's paint events: a benchmark waits for the first one.
#pragma once

#include <QEvent>
#include <QObject>

class PaintWatch : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

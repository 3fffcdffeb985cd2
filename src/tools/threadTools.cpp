#include "tools/threadTools.h"

#include <QThread>

void ThreadTools::sleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

#include "window.h"

#include <QApplication>

int main(int argc, char **argv)
{
#ifdef Q_OS_WIN
    // A GUI-subsystem program would otherwise send its diagnostics to the
    // debugger instead of a redirected standard error.
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
#endif
    QApplication app(argc, argv);
    Window window(nullptr);
    window.show();
    return QApplication::exec();
}

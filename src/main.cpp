#include "window.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Window window(nullptr);
    window.show();
    return QApplication::exec();
}

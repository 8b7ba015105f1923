// Times the program's own batch run on a folder, or the bare loop of
// Window::convertFile over the same listing, and prints the milliseconds.
//
//   tovaline_bench batch FOLDER SIZE   fills the form and clicks "3. Convertir"
//   tovaline_bench bare FOLDER SIZE    lists, makes the sub-folder, converts
//
// SIZE is one of the size box's texts. Output: "MODE FILES MILLISECONDS".

#include "window.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWindow>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tovaline_bench batch|bare FOLDER 300x225|500x375|800x600\n");
    return 2;
}

QFileInfoList listing(const QString &folder)
{
    QDir dir(folder);
    dir.setFilter(QDir::Files);
    dir.setNameFilters(QStringList() << "*.jpg" << "*.png");
    return dir.entryInfoList(QDir::NoFilter, QDir::NoSort);
}

}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4 || (args.at(1) != "batch" && args.at(1) != "bare"))
        return usage();
    const QString mode = args.at(1);
    const QString folder = args.at(2);
    const QString sizeText = args.at(3);

    // Both modes pay for the same shown, painted window; only the run differs.
    Window window;
    const int sizeIndex = window.ui.comboBox->findText(sizeText);
    if (sizeIndex < 0)
        return usage();
    window.show();
    QElapsedTimer exposeDeadline;
    exposeDeadline.start();
    while (!window.windowHandle()->isExposed() && exposeDeadline.elapsed() < 5000)
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    const int files = int(listing(folder).size());
    QElapsedTimer timer;
    if (mode == "batch") {
        window.ui.lineEdit->setText(folder);
        window.ui.comboBox->setCurrentIndex(sizeIndex);
        timer.start();
        window.ui.pushButton_3->click();
    } else {
        const QStringList wh = sizeText.split('x');
        const QSize size(wh.at(0).toInt(), wh.at(1).toInt());
        timer.start();
        const QFileInfoList list = listing(folder);
        QDir(folder).mkdir(Window::outputDirName(size));
        for (const QFileInfo &info : list)
            window.convertFile(folder, info.fileName(), size);
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%s %d %.3f\n", qPrintable(mode), files, ms);
    return 0;
}

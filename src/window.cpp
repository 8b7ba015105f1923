#include "window.h"

#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSaveFile>
#include <QtEndian>
#include <QtGlobal>

namespace {

// Qt 6 refuses pictures over 128 MB of pixels by default; camera photos of
// 36 megapixels and more must still load, while absurd headers fail fast.
void raiseImageAllocationLimit()
{
    QImageReader::setAllocationLimit(1024);
}
Q_CONSTRUCTOR_FUNCTION(raiseImageAllocationLimit)

// Fits `image` into `box` with truncating 64-bit arithmetic; a side may come
// out as 0, which QImage::scaled would round up to 1.
QSize fittedSize(const QSize &image, const QSize &box)
{
    const qint64 rw = qint64(box.height()) * image.width() / image.height();
    if (rw <= box.width())
        return QSize(int(rw), box.height());
    return QSize(box.width(), int(qint64(box.width()) * image.height() / image.width()));
}

// Qt 6.4 decodes 16-bit RGB PNGs that carry a tRNS colour key into shifted
// rows and uninitialised memory, and reports success. The reader's header
// calls them RGBA64 like any 16-bit PNG with alpha, so the chunks up to the
// first IDAT are read to tell them apart.
bool isRgb16WithColourKey(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(26);
    if (start.size() < 26 || !start.startsWith("\x89PNG\r\n\x1a\n") || start.mid(12, 4) != "IHDR"
        || start.at(24) != 16 || start.at(25) != 2)
        return false;
    for (qint64 offset = 8; file.seek(offset);) {
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8 || chunk.endsWith("IDAT") || chunk.endsWith("IEND"))
            return false;
        if (chunk.endsWith("tRNS"))
            return true;
        offset += 12 + qint64(qFromBigEndian<quint32>(chunk.constData()));
    }
    return false;
}

}

Window::Window(QWidget *parent)
    : QDialog(parent, Qt::WindowFlags())
{
    ui.setupUi(this);
}

QString Window::outputDirName(const QSize &size)
{
    return QString("image-%1x%2").arg(size.width()).arg(size.height());
}

void Window::convertFile(QString dirName, QString fileName, QSize size)
{
    qDebug("convertFile (%s)", fileName.toLocal8Bit().constData());

    const QString inputPath = dirName + "/" + fileName;
    QImageReader reader(inputPath);
    // Photos stored sideways carry an orientation tag that the copy would lose.
    reader.setAutoTransform(true);
    const bool misread = reader.imageFormat() == QImage::Format_RGBA64
            && isRgb16WithColourKey(inputPath);
    const QImage image = misread ? QImage() : reader.read();
    if (image.isNull()) {
        qDebug("failed to load %s", fileName.toLocal8Bit().constData());
        return;
    }

    const QSize fitted = fittedSize(image.size(), size);
    const QImage scaled = fitted.isEmpty()
            ? QImage()
            : image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) {
        qDebug("failed to scale %s", fileName.toLocal8Bit().constData());
        return;
    }

    // Written aside and renamed into place, so a failed save never leaves a
    // truncated picture or destroys the copy of an earlier run.
    const QString outputPath = dirName + "/" + outputDirName(size) + "/" + fileName;
    QSaveFile file(outputPath);
    QImageWriter writer(&file, QFileInfo(fileName).suffix().toLower().toLatin1());
    writer.setQuality(-1);
    if (!file.open(QIODevice::WriteOnly) || !writer.write(scaled) || !file.commit())
        qDebug("failed to save %s\n", outputPath.toLocal8Bit().constData());
}

void Window::on_pushButton_clicked()
{
    const QString directory = QFileDialog::getExistingDirectory(this, QString(), QString(),
                                                                QFileDialog::ShowDirsOnly);
    if (!directory.isNull())
        ui.lineEdit->setText(directory);
}

void Window::on_pushButton_2_clicked()
{
    qDebug("on_pushButton_2_clicked");
    QString text;
    text.append("Author: The Tovaline authors <authors@tovaline.example>\n");
    text.append(QString("Qt: compiled with ") + QT_VERSION_STR + " running " + qVersion());
    QMessageBox::information(this, QString("Tovaline"), text, QMessageBox::Ok,
                             QMessageBox::NoButton);
}

void Window::on_pushButton_3_clicked()
{
    qDebug("on_pushButton_3_clicked");
    const QString dirName = ui.lineEdit->text();
    const QString sizeText = ui.comboBox->currentText();

    QSize size;
    if (sizeText == QLatin1String("300x225")) {
        size = QSize(300, 225);
    } else if (sizeText == QLatin1String("500x375")) {
        size = QSize(500, 375);
    } else if (sizeText == QLatin1String("800x600")) {
        size = QSize(800, 600);
    } else {
        qDebug("unknow size : %s", sizeText.toLocal8Bit().constData());
        return;
    }

    QDir dir(dirName);
    dir.setFilter(QDir::Files);
    dir.setNameFilters(QStringList() << "*.jpg" << "*.png");
    // An empty field would stand for the working directory, which nobody chose.
    if (dirName.isEmpty() || !dir.exists()) {
        qDebug("directory %s does not exists", dirName.toLocal8Bit().constData());
        return;
    }

    const QFileInfoList list = dir.entryInfoList(QDir::NoFilter, QDir::NoSort);
    ui.progressBar->setMinimum(0);
    ui.progressBar->setMaximum(int(list.size()));
    ui.progressBar->setValue(0);
    dir.mkdir(outputDirName(size));

    int handled = 0;
    for (const QFileInfo &info : list) {
        const QString fileName = info.fileName();
        ui.label_3->setText(fileName);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        convertFile(dirName, fileName, size);
        ui.progressBar->setValue(++handled);
    }

    // The xcb event loop only looks at input it held back during the run when
    // it is woken; without this, the held keys and clicks would wait for the
    // next window-system event, a mouse move for instance.
    QAbstractEventDispatcher::instance()->wakeUp();
}

void Window::on_pushButton_4_clicked()
{
    qDebug("on_pushButton_4_clicked");
    accept();
}

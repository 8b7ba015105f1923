#include "window.h"

#include "fileaccess.h"

#include <QAbstractEventDispatcher>
#include <QColorSpace>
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
#include <QtEndian>
#include <QtGlobal>

#include <algorithm>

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
// rows and uninitialised memory, and reports success; the chunks up to the
// first IDAT tell them apart.
bool isRgb16WithColourKey(QIODevice &file)
{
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

// libjpeg fills what is missing from a damaged JPEG with grey and only warns.
bool jpegDataRanOut = false;
QtMessageHandler nextHandler = nullptr;

void watchForCutOff(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String("Corrupt JPEG data: premature end of data segment"))
        jpegDataRanOut = true;
    if (nextHandler)
        nextHandler(type, context, message);
}

// libjpeg stops at the end marker and Qt hands back whatever it read past
// it, so a decoder that took the whole file without ending on that marker
// ran out of data. libjpeg would say "Premature end of JPEG file", but Qt
// feeds it a marker of its own instead; libjpeg warns only once a file, and
// a file cut between the scans of a progressive JPEG gets no warning at all.
bool jpegCutShort(QIODevice &file)
{
    return file.pos() == file.size() && file.seek(file.size() - 2) && file.read(2) != "\xff\xd9";
}

// The picture at `path`, or a null image. Every read goes through one open
// of a regular file, so nothing swapped in can block the run or feed the
// reader.
QImage loadPicture(const QString &path)
{
    QFile file;
    if (!openRegularFile(file, path) || isRgb16WithColourKey(file) || !file.seek(0))
        return QImage();
    QImageReader reader(&file);
    // Photos stored sideways carry an orientation tag that the copy would lose.
    reader.setAutoTransform(true);
    const bool jpeg = reader.format() == "jpeg";
    jpegDataRanOut = false;
    nextHandler = qInstallMessageHandler(watchForCutOff);
    const QImage image = reader.read();
    qInstallMessageHandler(nextHandler);
    if (jpeg && !image.isNull() && (jpegDataRanOut || jpegCutShort(file)))
        return QImage();
    return image;
}

// libpng reads a keyword without a single printable Latin-1 character but
// refuses to write one, and with it the whole picture.
bool pngCanStoreKeyword(const QByteArray &latin1)
{
    for (const char c : latin1) {
        const uchar u = uchar(c);
        if (u == 0)
            break;
        if ((u > 32 && u < 127) || u >= 161)
            return true;
    }
    return false;
}

// Qt hands libpng each text key cut to 79 characters, and the colour
// profile's name whole as the keyword of its iCCP chunk (a fixed one when
// the name is empty).
QImage storableAsPng(const QImage &image)
{
    const auto storableKey = [](const QString &key) {
        return pngCanStoreKeyword(key.left(79).toLatin1());
    };
    const QStringList keys = image.textKeys();
    QColorSpace colorSpace = image.colorSpace();
    const QString profileName = colorSpace.description();
    const bool storableName = profileName.isEmpty() || pngCanStoreKeyword(profileName.toLatin1());
    if (storableName && std::all_of(keys.begin(), keys.end(), storableKey))
        return image;
    if (!storableName)
        colorSpace.setDescription(QStringLiteral("ICC profile"));
    // QImage cannot drop a text entry, so the pixels move to a new image
    // with the rest of what the writers use.
    QImage copy = QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                         image.format()).copy();
    copy.setColorTable(image.colorTable());
    copy.setColorSpace(colorSpace);
    copy.setDotsPerMeterX(image.dotsPerMeterX());
    copy.setDotsPerMeterY(image.dotsPerMeterY());
    copy.setOffset(image.offset());
    for (const QString &key : keys) {
        if (storableKey(key))
            copy.setText(key, image.text(key));
    }
    return copy;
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

    const QImage image = loadPicture(dirName + "/" + fileName);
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
    const QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    const QImage output = format == "png" ? storableAsPng(scaled) : scaled;
    const bool saved = replaceFile(outputPath, [&](QIODevice &file) {
        QImageWriter writer(&file, format);
        writer.setQuality(-1);
        return writer.write(output);
    });
    if (!saved)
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

#include "window.h"

#include "fileaccess.h"
#include "picturerules.h"

#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>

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
    const QImage image = loadPicture(inputPath);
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
    // truncated picture or destroys the copy of an earlier run; and never
    // over the original, which a linked sub-folder can put at the copy's name.
    const QString outputPath = dirName + "/" + outputDirName(size) + "/" + fileName;
    const QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    const QImage output = format == "png" ? storableAsPng(scaled) : scaled;
    const bool saved = replaceFile(outputPath, inputPath, [&](QIODevice &file) {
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

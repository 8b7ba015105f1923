#include "picturerules.h"

#include "fileaccess.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QStringList>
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

// A chunk's length is below 2^31 and its type four ASCII letters.
bool isPngChunkHeader(const QByteArray &header)
{
    if (header.size() < 8 || qFromBigEndian<quint32>(header.constData()) > 0x7fffffffu)
        return false;
    return std::all_of(header.begin() + 4, header.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// Qt 6.4 decodes 16-bit RGB PNGs that carry a tRNS colour key into shifted
// rows and uninitialised memory, and reports success; the chunks up to the
// first IDAT tell them apart. The walk ends at the first thing that is no
// chunk, which libpng refuses at once, so that a sparse or padded file of
// any size is not walked through.
bool isRgb16WithColourKey(QIODevice &file)
{
    const QByteArray start = file.read(26);
    if (start.size() < 26 || !start.startsWith("\x89PNG\r\n\x1a\n") || start.mid(12, 4) != "IHDR"
        || start.at(24) != 16 || start.at(25) != 2)
        return false;
    for (qint64 offset = 8; file.seek(offset);) {
        const QByteArray chunk = file.read(8);
        if (!isPngChunkHeader(chunk) || chunk.endsWith("IDAT") || chunk.endsWith("IEND"))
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

}

// Every read goes through one open of a regular file, so nothing swapped in
// can block the run or feed the reader.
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

// Truncating 64-bit arithmetic; a side may come out as 0, which QImage::scaled
// would round up to 1.
QSize fittedSize(const QSize &image, const QSize &box)
{
    const qint64 rw = qint64(box.height()) * image.width() / image.height();
    if (rw <= box.width())
        return QSize(int(rw), box.height());
    return QSize(box.width(), int(qint64(box.width()) * image.height() / image.width()));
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

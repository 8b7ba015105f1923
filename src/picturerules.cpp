#include "picturerules.h"

#include "fileaccess.h"

#include <QBuffer>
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

// libjpeg stops right after the end marker, and Qt hands back whatever it
// read past it; where the data runs out, Qt feeds libjpeg a marker of its
// own instead, where libjpeg would say "Premature end of JPEG file". So the
// decoder ended on the file's own marker only if it stands just before
// where the decoder stopped, however the file grew meanwhile. libjpeg warns
// only once a file, and a file cut between the scans of a progressive JPEG
// gets no warning at all.
bool jpegEndedOnItsMarker(QIODevice &file)
{
    const qint64 stop = file.pos();
    return stop >= 2 && file.seek(stop - 2) && file.read(2) == "\xff\xd9";
}

quint32 littleEndian(const QByteArray &bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | uchar(bytes.at(at + i));
    return value;
}

bool skip(QIODevice &file, qint64 bytes)
{
    return bytes == 0 || file.read(bytes).size() == bytes;
}

// Data sub-blocks up to their empty terminator.
bool skipGifBlocks(QIODevice &file)
{
    for (char size; file.getChar(&size);) {
        if (size == 0)
            return true;
        if (!skip(file, uchar(size)))
            return false;
    }
    return false;
}

int gifColourTableSize(char flags)
{
    return flags & 0x80 ? 3 << ((flags & 7) + 1) : 0;
}

// Where the first frame's descriptor of a GIF starts, past the screen's
// colour table and the extensions, or -1; `transparent` tells whether a
// control extension gives that frame a transparent index.
qint64 gifFirstFrame(QIODevice &file, bool *transparent = nullptr)
{
    const QByteArray screen = file.seek(0) ? file.read(13) : QByteArray();
    if (screen.size() < 13 || !skip(file, gifColourTableSize(screen.at(10))))
        return -1;
    for (char introducer; file.getChar(&introducer);) {
        if (introducer == ',')
            return file.pos() - 1;
        char label;
        if (introducer != '!' || !file.getChar(&label))
            return -1;
        if (uchar(label) == 0xf9 && transparent) {
            const QByteArray control = file.peek(2);
            *transparent = control.size() == 2 && (control.at(1) & 1);
        }
        if (!skipGifBlocks(file))
            return -1;
    }
    return -1;
}

// Qt hands out the first frame of a GIF with its data cut short, the rest
// black; the frame is whole once its data blocks end. A file whose end was
// never written, zeros in its place, ends them at its first zero: what
// follows must be an extension, another frame or the end.
bool gifFirstFrameComplete(QIODevice &file)
{
    const qint64 frame = gifFirstFrame(file);
    if (frame < 0 || !file.seek(frame))
        return false;
    const QByteArray descriptor = file.read(10);
    char next;
    return descriptor.size() == 10 && skip(file, gifColourTableSize(descriptor.at(9)) + 1)
            && skipGifBlocks(file) && file.getChar(&next) && (next == '!' || next == ',' || next == ';');
}

// Qt 6.4 fills the screen around a first frame smaller than it with a
// colour that it looks up in the frame's own colour table before reading
// that table, from memory not yet filled. Empty where that cannot happen;
// else the file up to the end of that frame, within its first `length`
// bytes, with the frame's table made the screen's, which Qt reads first.
// The frame decodes to the same pixels, and around it is the colour that
// Qt means: the transparent one, else the background, which only a screen
// table gives.
QByteArray gifWithFrameTableFirst(QIODevice &file, qint64 length)
{
    bool transparent = false;
    const qint64 frame = gifFirstFrame(file, &transparent);
    const QByteArray screen = file.seek(0) ? file.read(13) : QByteArray();
    const QByteArray descriptor = frame >= 0 && file.seek(frame) ? file.read(10) : QByteArray();
    if (descriptor.size() < 10 || !(descriptor.at(9) & 0x80) || (!transparent && !(screen.at(10) & 0x80)))
        return QByteArray();
    const auto number = [](const QByteArray &bytes, int at) { return littleEndian(bytes, at, 2); };
    if (number(descriptor, 1) == 0 && number(descriptor, 3) == 0 && number(descriptor, 5) >= number(screen, 6)
        && number(descriptor, 7) >= number(screen, 8))
        return QByteArray();
    const qint64 screenTable = 13 + gifColourTableSize(screen.at(10));
    const qint64 frameTable = frame + 10;
    const qint64 tableSize = gifColourTableSize(descriptor.at(9));
    // Only the first frame is read, however large a padded file is.
    if (!skip(file, tableSize + 1) || !skipGifBlocks(file) || file.pos() > length)
        return QByteArray();
    const qint64 end = file.pos();
    QByteArray gif = file.seek(0) ? file.read(end) : QByteArray();
    if (gif.size() < end)
        return QByteArray();
    gif.append(';');
    gif[10] = char(0x80 | (screen.at(10) & 0x70) | (descriptor.at(9) & 7));
    gif[frame + 9] = char(descriptor.at(9) & 0x40);
    return gif.left(13) + gif.mid(frameTable, tableSize) + gif.mid(screenTable, frameTable - screenTable)
            + gif.mid(frameTable + tableSize);
}

// The run-length codes of an 8- or 4-bit BMP, up to the end code or the
// last row.
bool bmpRunsComplete(QIODevice &file, int height, int bitsPerPixel)
{
    for (int row = 0; row < height;) {
        char count;
        char code;
        if (!file.getChar(&count) || !file.getChar(&code))
            return false;
        if (count != 0)
            continue;
        if (code == 0) {
            ++row;
        } else if (code == 1) {
            return true;
        } else if (code == 2) {
            char move[2];
            if (file.read(move, 2) != 2)
                return false;
            row = qMin(row + uchar(move[1]), height - 1);
        } else {
            const int bytes = (uchar(code) * bitsPerPixel + 7) / 8;
            if (!skip(file, bytes + bytes % 2))
                return false;
        }
    }
    return true;
}

// Qt leaves the rows of a BMP that its data does not reach as they were in
// memory.
bool bmpDataComplete(QIODevice &file, qint64 length)
{
    const QByteArray header = file.seek(0) ? file.read(54) : QByteArray();
    if (header.size() < 26)
        return false;
    // Qt reads any other size of header as the oldest one.
    const quint32 infoSize = littleEndian(header, 14, 4);
    const bool core = infoSize != 40 && infoSize != 64 && infoSize != 108 && infoSize != 124;
    if (!core && header.size() < 54)
        return false;
    const qint64 width = core ? littleEndian(header, 18, 2) : littleEndian(header, 18, 4);
    // A negative height stands for rows stored from the top.
    const qint64 height = qAbs(core ? qint16(littleEndian(header, 20, 2)) : qint32(littleEndian(header, 22, 4)));
    const int bits = int(littleEndian(header, core ? 24 : 28, 2));
    const quint32 compression = core ? 0 : littleEndian(header, 30, 4);
    // Qt reads the masks and colours that follow the header, and the pixels
    // from where the file header says, or right after those when it says
    // less.
    const quint32 colours = core ? 0 : littleEndian(header, 46, 4);
    const qint64 masks = infoSize < 108 && compression == 3 && (bits == 16 || bits == 32) ? 12 : 0;
    const qint64 palette = bits <= 8 ? (colours ? colours : 1 << bits) * (infoSize == 12 ? 3 : 4) : 0;
    const qint64 start = qMax<qint64>(littleEndian(header, 10, 4), 14 + infoSize + masks + palette);
    if (compression == 1 || compression == 2)
        return file.seek(start) && bmpRunsComplete(file, int(height), bits) && file.pos() <= length;
    return length >= start + (width * bits + 31) / 32 * 4 * height;
}

// Qt leaves the pixels of an XBM that its values do not reach white; a
// file cut short lacks the array's closing brace.
bool xbmArrayClosed(QIODevice &file, qint64 length)
{
    if (!file.seek(0))
        return false;
    char wanted = '{';
    for (QByteArray chunk; !(chunk = file.read(qMin<qint64>(64 * 1024, length - file.pos()))).isEmpty();) {
        for (qsizetype at = chunk.indexOf(wanted); at >= 0; at = chunk.indexOf(wanted, at + 1)) {
            if (wanted == '}')
                return true;
            wanted = '}';
        }
    }
    return false;
}

// The decoders of these formats hand out what they have of a picture cut
// short. Only the first `length` bytes were there to be decoded.
bool cutShort(const QByteArray &format, QIODevice &file, qint64 length)
{
    if (format == "jpeg")
        return jpegDataRanOut || !jpegEndedOnItsMarker(file);
    if (format == "gif")
        return !gifFirstFrameComplete(file) || file.pos() > length;
    if (format == "bmp")
        return !bmpDataComplete(file, length);
    if (format == "xbm")
        return !xbmArrayClosed(file, length);
    return false;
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
    QBuffer reordered;
    QImageReader reader(&file);
    // Photos stored sideways carry an orientation tag that the copy would lose.
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    // A file still being written may grow while it is decoded; the checks
    // look only at what was there to decode.
    const qint64 length = file.size();
    if (format == "gif") {
        reordered.setData(gifWithFrameTableFirst(file, length));
        if (!reordered.data().isEmpty() && reordered.open(QIODevice::ReadOnly))
            reader.setDevice(&reordered);
        else if (!file.seek(0))
            return QImage();
    }
    jpegDataRanOut = false;
    nextHandler = qInstallMessageHandler(watchForCutOff);
    // Qt leaves the pixels that a run-length BMP skips as they were in
    // memory; it decodes into a picture of the right size and format that
    // it is given.
    QImage image;
    if (format == "bmp") {
        const QSize size = reader.size();
        // A negative height stands for rows stored from the top.
        image = QImage(size.width(), qAbs(size.height()), reader.imageFormat());
        image.fill(0);
    }
    const bool read = reader.read(&image);
    qInstallMessageHandler(nextHandler);
    if (!read || cutShort(format, file, length))
        return QImage();
    return image;
}

// Truncating 64-bit arithmetic, so a side may come out as 0 (1x900 into
// 300x225). QImage::scaled gives a null image for such a size; it does not
// round the side up to 1.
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

#include "fixtures.h"
#include "messagelog.h"
#include "window.h"
#ifdef TOVALINE_WRAPS
#include "wraps.h"
#endif

#include <QBuffer>
#include <QColorSpace>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

quint32 crc32(const QByteArray &data)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (char ch : data)
        c = table[(c ^ quint8(ch)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void appendBigEndian(QByteArray &bytes, quint32 value, int size)
{
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        bytes.append(char(value >> shift));
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk;
    appendBigEndian(chunk, quint32(data.size()), 4);
    const QByteArray body = type + data;
    chunk += body;
    appendBigEndian(chunk, crc32(body), 4);
    return chunk;
}

// `rows` are the raw scanlines, each led by its filter byte; qCompress gives a
// zlib stream behind a 4-byte length of its own.
QByteArray handMadePng(quint32 width, quint32 height, int depth, int colourType,
                       const QByteArray &rows, const QByteArray &extraChunks = QByteArray())
{
    QByteArray header;
    appendBigEndian(header, width, 4);
    appendBigEndian(header, height, 4);
    header.append(char(depth)).append(char(colourType)).append(3, '\0');
    return QByteArray::fromHex("89504e470d0a1a0a") + pngChunk("IHDR", header) + extraChunks
            + pngChunk("IDAT", qCompress(rows).mid(4)) + pngChunk("IEND", QByteArray());
}

QByteArray encoded(const QImage &image, const char *format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 0xff));
    return image;
}

QByteArray jpeg() { return encoded(gradient(160, 120), "jpg"); }
QByteArray png() { return encoded(gradient(160, 120), "png"); }

QByteArray jpegClaiming(quint16 width, quint16 height)
{
    QByteArray bytes = encoded(gradient(16, 16), "jpg");
    const int sof = bytes.indexOf("\xff\xc0");
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width);
    return bytes;
}

QByteArray progressiveJpeg()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(gradient(160, 120));
    return buffer.data();
}

// A 7x5 picture with one pixel in the key colour, so that a reader that
// honours the key makes exactly that pixel transparent.
const QRgba64 keyColour = QRgba64::fromRgba64(0x1234, 0x5678, 0x9abc, 0xffff);
const QPoint keyedPixel(2, 1);

QRgba64 keyedPicturePixel(int x, int y, bool grey)
{
    if (QPoint(x, y) == keyedPixel)
        return grey ? QRgba64::fromRgba64(0x1234, 0x1234, 0x1234, 0xffff) : keyColour;
    const quint16 value = quint16(x * 9000 + 7);
    return grey ? QRgba64::fromRgba64(value, value, value, 0xffff)
                : QRgba64::fromRgba64(value, quint16(y * 12000 + 3), quint16((x + y) * 3000 + 1), 0xffff);
}

QByteArray keyedPng(int depth, int colourType, bool withKey)
{
    const bool grey = colourType == 0;
    const auto append = [depth](QByteArray &bytes, quint16 value) {
        appendBigEndian(bytes, depth == 16 ? value : value >> 8, depth / 8);
    };
    QByteArray rows;
    for (int y = 0; y < 5; ++y) {
        rows.append('\0');
        for (int x = 0; x < 7; ++x) {
            const QRgba64 p = keyedPicturePixel(x, y, grey);
            append(rows, p.red());
            if (!grey) {
                append(rows, p.green());
                append(rows, p.blue());
            }
        }
    }
    QByteArray key;
    const QRgba64 k = keyedPicturePixel(keyedPixel.x(), keyedPixel.y(), grey);
    for (quint16 v : grey ? QList<quint16>{k.red()} : QList<quint16>{k.red(), k.green(), k.blue()})
        appendBigEndian(key, depth == 16 ? v : v >> 8, 2);
    return handMadePng(7, 5, depth, colourType, rows, withKey ? pngChunk("tRNS", key) : QByteArray());
}

bool decodesAsWritten(const QImage &image, int depth, bool grey, bool withKey)
{
    if (image.size() != QSize(7, 5))
        return false;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            QRgba64 want = keyedPicturePixel(x, y, grey);
            const QRgba64 got = image.pixelColor(x, y).rgba64();
            if (withKey && QPoint(x, y) == keyedPixel) {
                if (got.alpha() != 0)
                    return false;
                continue;
            }
            if (depth == 8)
                want = QRgba64::fromRgba(want.red() >> 8, want.green() >> 8, want.blue() >> 8, 0xff);
            if (got != want)
                return false;
        }
    }
    return true;
}

QStringList entries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// Batch runs go through the button, as the user starts them.
void convertFolder(Window &w, const QString &folder)
{
    w.ui.lineEdit->setText(folder);
    w.ui.comboBox->setCurrentIndex(0);
    w.ui.pushButton_3->click();
}

// Lets a test act between two files of a run: when `trigger` is printed,
// `action` runs, then the message goes on to the log.
struct ActOnMessage
{
    static inline QtMessageHandler next = nullptr;
    static inline QString trigger;
    static inline std::function<void()> action;

    ActOnMessage(const QString &message, const std::function<void()> &act)
    {
        trigger = message;
        action = act;
        next = qInstallMessageHandler(handler);
    }
    ~ActOnMessage()
    {
        qInstallMessageHandler(next);
        action = nullptr;
    }

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (action && message == trigger)
            action();
        next(type, context, message);
    }
};

// Runs `action` on a thread of its own unless it is destroyed within
// `seconds`, so that a run which does not end by itself can be ended.
class Watchdog
{
public:
    Watchdog(int seconds, const std::function<void()> &action)
        : thread([this, seconds, action] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!woken.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; }))
                  action();
          })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        woken.notify_one();
        thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex mutex;
    std::condition_variable woken;
    bool done = false;
    std::thread thread;
};

#ifdef Q_OS_UNIX
// Writes `bytes` into the FIFO at `path` once a reader opens it. A run that
// waits on the FIFO thus goes on, with a picture it should have refused,
// instead of hanging the test.
class FifoFeeder
{
public:
    FifoFeeder(const QString &fifo, const QByteArray &bytes)
        : path(QFile::encodeName(fifo)), thread([this, bytes] {
              // A reader that looks and closes at once must not kill the test.
              sigset_t pipe;
              sigemptyset(&pipe);
              sigaddset(&pipe, SIGPIPE);
              pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
              const int fd = ::open(path.constData(), O_WRONLY);
              if (fd >= 0) {
                  (void)!::write(fd, bytes.constData(), size_t(bytes.size()));
                  ::close(fd);
              }
          })
    {
    }
    ~FifoFeeder()
    {
        // Lets the writer go when no reader came.
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
        thread.join();
        if (fd >= 0)
            ::close(fd);
    }
    FifoFeeder(const FifoFeeder &) = delete;
    FifoFeeder &operator=(const FifoFeeder &) = delete;

private:
    const QByteArray path;
    std::thread thread;
};

// A FIFO that already holds `bytes` and has no writer: a reader that opens
// it without waiting reads them, then the end of the data.
class StockedFifo
{
public:
    StockedFifo(const QString &fifo, const QByteArray &bytes)
    {
        const QByteArray path = QFile::encodeName(fifo);
        if (::mkfifo(path.constData(), 0600) != 0)
            return;
        // Held open so that the data outlives the writer.
        readEnd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
        const int writeEnd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
        stocked = readEnd >= 0 && writeEnd >= 0
                && ::write(writeEnd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (writeEnd >= 0)
            ::close(writeEnd);
    }
    ~StockedFifo()
    {
        if (readEnd >= 0)
            ::close(readEnd);
    }
    StockedFifo(const StockedFifo &) = delete;
    StockedFifo &operator=(const StockedFifo &) = delete;

    bool stocked = false;

private:
    int readEnd = -1;
};

// `folder` mounted a second time at `mirror` through FUSE, with device
// numbers of its own, as a network share of the same disk would be.
class Mount
{
public:
    Mount(const QString &folder, const QString &mirror)
        : at(mirror), started(QProcess::execute("bindfs", {folder, mirror}) == 0)
    {
        struct stat original;
        struct stat second;
        mounted = started && ::stat(QFile::encodeName(folder).constData(), &original) == 0
                && ::stat(QFile::encodeName(mirror).constData(), &second) == 0
                && original.st_dev != second.st_dev;
    }
    ~Mount()
    {
        if (started && QProcess::execute("fusermount", {"-u", at}) != 0
            && QProcess::execute("fusermount3", {"-u", at}) != 0)
            QProcess::execute("umount", {at});
    }
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

    bool mounted = false;

private:
    const QString at;
    const bool started;
};
#endif

#ifdef TOVALINE_WRAPS
// QImageReader::read(QImage *) is wrapped too, so that a row can change a
// file once the decoder is done with it and before the program looks at how
// the decoding ended: a decoder that ran out of data, then the rest
// arriving, as with a copy or download still in progress.
std::function<void()> afterDecoding;

extern "C" bool __real__ZN12QImageReader4readEP6QImage(QImageReader *reader, QImage *image);
extern "C" bool __wrap__ZN12QImageReader4readEP6QImage(QImageReader *reader, QImage *image)
{
    const bool read = __real__ZN12QImageReader4readEP6QImage(reader, image);
    if (afterDecoding)
        std::exchange(afterDecoding, nullptr)();
    return read;
}
#endif

void appendLittleEndian(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char(value >> (8 * i)));
}

// The colours of a GIF's screen table and of its frame's own table.
QRgb gifScreenColour(int i) { return qRgb(i, 255 - i, (i * 7) & 0xff); }
QRgb gifFrameColour(int i) { return qRgb(200, (i * 40) & 0xff, 100); }

struct GifLayout
{
    QSize screen;
    QRect frame;
    int screenColours = 256;
    int frameColours = 0;
    int background = 0;
    int transparent = -1;
    bool extensions = false;
    bool interlaced = false;
};

// The index of the pixel at `x`, `y` of a frame of `colours` colours.
int gifIndex(int x, int y, int colours)
{
    return (x * 3 + y * 5) % colours;
}

// A GIF of one frame whose pixels are `gifIndex` of the size of its table,
// behind a control, a comment and a loop extension where asked, its rows
// interlaced where asked. Its LZW codes stay 9 bits wide: the table is
// cleared before it would grow past 512 entries.
QByteArray handMadeGif(const GifLayout &layout)
{
    const int colours = layout.frameColours ? layout.frameColours : layout.screenColours;
    const QRect frame = layout.frame;
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    const auto put = [&](quint32 code) {
        bits |= code << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8)
            data.append(char(bits));
    };
    QList<int> rows;
    for (const auto &[first, step] : layout.interlaced ? QList<std::pair<int, int>>{{0, 8}, {4, 8}, {2, 4}, {1, 2}}
                                                       : QList<std::pair<int, int>>{{0, 1}}) {
        for (int y = first; y < frame.height(); y += step)
            rows.append(y);
    }
    put(256);
    for (int i = 0; i < frame.width() * frame.height(); ++i) {
        if (i % 200 == 199)
            put(256);
        put(quint32(gifIndex(i % frame.width(), rows.at(i / frame.width()), colours)));
    }
    put(257);
    if (count > 0)
        data.append(char(bits));

    const auto tableFlags = [](int size) {
        int bitsOfSize = 0;
        while ((2 << bitsOfSize) < size)
            ++bitsOfSize;
        return char(0x80 | bitsOfSize);
    };
    QByteArray gif("GIF89a");
    appendLittleEndian(gif, quint32(layout.screen.width()), 2);
    appendLittleEndian(gif, quint32(layout.screen.height()), 2);
    gif.append(layout.screenColours ? tableFlags(layout.screenColours) : '\0')
            .append(char(layout.background)).append('\0');
    for (int i = 0; i < layout.screenColours; ++i)
        appendLittleEndian(gif, qToBigEndian<quint32>(gifScreenColour(i)) >> 8, 3);
    if (layout.extensions) {
        gif.append("!\xff\x0bNETSCAPE2.0\x03\x01\0\0\0", 19);
        gif.append("!\xfe\x10made by the test\0", 20);
    }
    if (layout.extensions || layout.transparent >= 0) {
        gif.append("!\xf9\x04", 3).append(layout.transparent >= 0 ? '\x01' : '\0').append("\x0a\0", 2)
                .append(char(qMax(layout.transparent, 0))).append('\0');
    }
    gif.append(',');
    appendLittleEndian(gif, quint32(frame.x()), 2);
    appendLittleEndian(gif, quint32(frame.y()), 2);
    appendLittleEndian(gif, quint32(frame.width()), 2);
    appendLittleEndian(gif, quint32(frame.height()), 2);
    gif.append(char((layout.frameColours ? tableFlags(layout.frameColours) : 0) | (layout.interlaced ? 0x40 : 0)));
    for (int i = 0; i < layout.frameColours; ++i)
        appendLittleEndian(gif, qToBigEndian<quint32>(gifFrameColour(i)) >> 8, 3);
    gif.append('\x08');
    for (int at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif.append(char(block.size())).append(block);
    }
    return gif.append("\0;", 2);
}

QByteArray handMadeGif(int width, int height, bool extensions = false)
{
    GifLayout layout;
    layout.screen = QSize(width, height);
    layout.frame = QRect(0, 0, width, height);
    layout.extensions = extensions;
    return handMadeGif(layout);
}

// An 8-bit BMP whose rows are run-length encoded, each in runs of 4 pixels,
// each ending after `covered` pixels (all by default), which leaves the rest
// of the row out.
QByteArray runLengthBmp(int width, int height, int covered = -1, bool topDown = false)
{
    QByteArray rows;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < (covered < 0 ? width : covered); x += 4)
            rows.append(char(qMin(4, width - x))).append(char((x + y * 16) & 0xff));
        rows.append(y + 1 < height ? QByteArray("\0\0", 2) : QByteArray("\0\x01", 2));
    }
    const quint32 start = 14 + 40 + 256 * 4;
    QByteArray bmp("BM");
    appendLittleEndian(bmp, start + quint32(rows.size()), 4);
    appendLittleEndian(bmp, 0, 4);
    appendLittleEndian(bmp, start, 4);
    appendLittleEndian(bmp, 40, 4);
    appendLittleEndian(bmp, quint32(width), 4);
    appendLittleEndian(bmp, quint32(topDown ? -height : height), 4);
    appendLittleEndian(bmp, 1, 2);
    appendLittleEndian(bmp, 8, 2);
    appendLittleEndian(bmp, 1, 4);
    appendLittleEndian(bmp, quint32(rows.size()), 4);
    appendLittleEndian(bmp, 2835, 4);
    appendLittleEndian(bmp, 2835, 4);
    appendLittleEndian(bmp, 256, 4);
    appendLittleEndian(bmp, 0, 4);
    for (int i = 0; i < 256; ++i)
        appendLittleEndian(bmp, qRgb(i, 128, 255 - i), 4);
    return bmp + rows;
}

// `runLengthBmp`'s picture of 64x48 with the runs of each row led by an
// absolute run of three pixels, padded to an even length, and a jump over
// some rows. It ends with its last row, without an end code.
QByteArray runLengthBmpWithJumps()
{
    QByteArray bmp = runLengthBmp(64, 48);
    const int start = int(qFromLittleEndian<quint32>(bmp.constData() + 10));
    QByteArray rows;
    for (int y = 0; y < 48; ++y) {
        if (y == 10) {
            rows.append("\0\x02\0\x05", 4);
            y += 5;
        }
        rows.append("\0\x03", 2).append(char(y)).append(char(y + 1)).append(char(y + 2)).append('\0');
        for (int x = 3; x < 64; x += 4)
            rows.append(char(qMin(4, 64 - x))).append(char((x + y * 16) & 0xff));
        rows.append("\0\0", 2);
    }
    bmp = bmp.left(start) + rows;
    qToLittleEndian<quint32>(quint32(bmp.size()), bmp.data() + 2);
    qToLittleEndian<quint32>(quint32(rows.size()), bmp.data() + 34);
    return bmp;
}

// `bmp`, a 24-bit BMP as Qt writes it, with the oldest, 12-byte header and
// its rows stored from the top, as a negative height says.
QByteArray topDownOldestBmp(const QByteArray &bmp)
{
    const int width = int(qFromLittleEndian<qint32>(bmp.constData() + 18));
    const int height = int(qFromLittleEndian<qint32>(bmp.constData() + 22));
    const int start = int(qFromLittleEndian<quint32>(bmp.constData() + 10));
    const int stride = (width * 3 + 3) / 4 * 4;
    QByteArray old("BM");
    appendLittleEndian(old, quint32(14 + 12 + stride * height), 4);
    appendLittleEndian(old, 0, 4);
    appendLittleEndian(old, 14 + 12, 4);
    appendLittleEndian(old, 12, 4);
    appendLittleEndian(old, quint32(width), 2);
    appendLittleEndian(old, quint32(-height), 2);
    appendLittleEndian(old, 1, 2);
    appendLittleEndian(old, 24, 2);
    for (int row = height - 1; row >= 0; --row)
        old += bmp.mid(start + row * stride, stride);
    return old;
}

// `picture` with `chunks` put in right after its IHDR chunk.
QByteArray withChunks(const QByteArray &picture, const QByteArray &chunks)
{
    return picture.left(8 + 25) + chunks + picture.mid(8 + 25);
}

const QString outputDir = QStringLiteral("image-300x225");

}

class tst_Hostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void hostileInput_data();
    void hostileInput();
    void colourKey_data();
    void colourKey();
    void outputFaults_data();
    void outputFaults();
    void leftoverMemory_data();
    void leftoverMemory();
    void names_data();
    void names();
    void manyFiles();
};

// A bomb the program lets through by mistake fails to allocate instead of
// taking the machine's memory.
void tst_Hostile::initTestCase()
{
    capAddressSpace(qint64(8) << 30);
}

void tst_Hostile::cleanup()
{
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Each row puts one bad file between two good pictures, 0.png and zz.png,
// over the copy that an earlier run made of it.
void tst_Hostile::hostileInput_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("hook");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QSize>("outputSize");
    QTest::addColumn<QByteArray>("outputFormat");
    QTest::addColumn<QStringList>("outputTexts");

    const QSize none;
    const QSize converted(300, 225);
    QTest::newRow("zero-byte file") << "a.jpg" << QByteArray() << QString()
            << QStringList{"failed to load a.jpg"} << none << QByteArray() << QStringList();

    QRandomGenerator random(20240517);
    QByteArray noise(4096, '\0');
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QTest::newRow("random bytes named .png") << "random.png" << noise << QString()
            << QStringList{"failed to load random.png"} << none << QByteArray() << QStringList();

    // The toolkit warns and fills the missing part with flat grey; a copy
    // made of that would replace a good one.
    const QByteArray jpg = jpeg();
    QTest::newRow("JPEG truncated at half") << "half.jpg" << jpg.left(jpg.size() / 2) << QString()
            << QStringList{"Corrupt JPEG data: premature end of data segment", "failed to load half.jpg"}
            << none << QByteArray() << QStringList();

    // A warning that loses no pixel keeps the picture; libjpeg warns only
    // once, so a cut that follows it goes unmentioned.
    const int quantTables = jpg.indexOf("\xff\xdb");
    const QByteArray stray = jpg.left(quantTables) + QByteArray(3, '\0') + jpg.mid(quantTables);
    const QString strayWarning = "Corrupt JPEG data: 3 extraneous bytes before marker 0xdb";
    QTest::newRow("JPEG with stray bytes before a marker") << "stray.jpg" << stray << QString()
            << QStringList{strayWarning} << converted << QByteArray("jpeg") << QStringList();
    QTest::newRow("JPEG with stray bytes, then cut short") << "stray-half.jpg" << stray.left(stray.size() / 2)
            << QString() << QStringList{strayWarning, "failed to load stray-half.jpg"}
            << none << QByteArray() << QStringList();

    // Cut between two scans, a progressive JPEG decodes without a warning,
    // blurred or colourless where the later scans would have been.
    const QByteArray progressive = progressiveJpeg();
    int thirdScan = -2;
    for (int scan = 0; scan < 3; ++scan)
        thirdScan = progressive.indexOf("\xff\xda", thirdScan + 2);
    QTest::newRow("progressive JPEG cut between two scans") << "scans.jpg" << progressive.left(thirdScan)
            << QString() << QStringList{"failed to load scans.jpg"} << none << QByteArray() << QStringList();

    // The decoder ran out where the file ended when it started, the rest
    // came before the program looked at the end.
#ifdef TOVALINE_WRAPS
    QTest::newRow("progressive JPEG completed while it is decoded") << "growing.jpg"
            << progressive << QString("cut at %1, the rest appended during the decoding").arg(thirdScan)
            << QStringList{"failed to load growing.jpg"} << none << QByteArray() << QStringList();
#endif

    // Phones append data after the picture's end marker.
    QTest::newRow("JPEG with data after its end") << "trailer.jpg" << jpg + QByteArray(5000, 'x') << QString()
            << QStringList() << converted << QByteArray("jpeg") << QStringList();
    // Only libjpeg's warning tells that the scan broke off.
    QTest::newRow("JPEG cut inside its scan, then closed by an end marker") << "closed.jpg"
            << jpg.left(jpg.size() / 2) + "\xff\xd9" << QString()
            << QStringList{"Corrupt JPEG data: premature end of data segment", "failed to load closed.jpg"}
            << none << QByteArray() << QStringList();

    const QByteArray pngBytes = png();
    QTest::newRow("PNG truncated at half") << "half.png" << pngBytes.left(pngBytes.size() / 2) << QString()
            << QStringList{"failed to load half.png"} << none << QByteArray() << QStringList();

    QByteArray badCrc = pngBytes;
    const int idat = badCrc.indexOf("IDAT");
    const int idatLength = int(qFromBigEndian<quint32>(badCrc.constData() + idat - 4));
    badCrc[idat + 4 + idatLength] = char(badCrc.at(idat + 4 + idatLength) ^ 0x5a);
    QTest::newRow("PNG with a broken CRC") << "crc.png" << badCrc << QString()
            << QStringList{"failed to load crc.png"} << none << QByteArray() << QStringList();

    // 100000 rows of 300001 bytes each would be 30 GB once inflated.
    const QString rejected = "QImageIOHandler: Rejecting image as it exceeds the current allocation "
                             "limit of 1024 megabytes";
    QTest::newRow("PNG claiming 100000x100000") << "bomb.png"
            << handMadePng(100000, 100000, 8, 2, QByteArray(300001 * 4, '\0')) << QString()
            << QStringList{rejected, "failed to load bomb.png"} << none << QByteArray() << QStringList();

    QTest::newRow("JPEG claiming 65000x65000") << "bomb.jpg" << jpegClaiming(65000, 65000) << QString()
            << QStringList{rejected, "failed to load bomb.jpg"} << none << QByteArray() << QStringList();

    // Loading looks at the content; saving goes by the name.
    QTest::newRow("PNG named .jpg") << "png-inside.jpg" << pngBytes << QString()
            << QStringList() << converted << QByteArray("jpeg") << QStringList();
    QTest::newRow("JPEG named .png") << "jpeg-inside.png" << jpg << QString()
            << QStringList() << converted << QByteArray("png") << QStringList();

    // Qt hands out what it decoded of these, the rest black, white or
    // whatever memory held. An empty format: refused.
    const QByteArray gif = handMadeGif(64, 48);
    const QByteArray bmp = encoded(gradient(160, 120), "bmp");
    QVERIFY(bmp.at(28) == 24);
    const QByteArray topDown = topDownOldestBmp(bmp);
    const QByteArray rle = runLengthBmp(64, 48);
    const QByteArray xbm = encoded(gradient(160, 120).convertToFormat(QImage::Format_Mono), "xbm");
    // Most GIFs carry extensions before their frame.
    const QByteArray gifExtended = handMadeGif(64, 48, true);
    // What a pre-allocated download, or a crash before a delayed write
    // reached the disk, leaves: the end never written, zeros in its place.
    const qsizetype half = gifExtended.size() / 2;
    const QByteArray gifZeroEnd = gifExtended.left(half) + QByteArray(gifExtended.size() - half, '\0');
    // Rows of 501 bytes, stored as 504.
    const QByteArray bmpPadded = encoded(gradient(167, 125), "bmp");
    const QByteArray rleJumps = runLengthBmpWithJumps();
    // Right after a row of the second half: Qt itself refuses a cut inside
    // an absolute run.
    const qsizetype rleJumpsCut = rleJumps.indexOf(QByteArray("\0\0\0\x03", 4), rleJumps.size() / 2) + 2;
    struct Case
    {
        const char *row;
        QString fileName;
        QByteArray bytes;
        QByteArray format;
    };
    for (const Case &c : {Case{"GIF named .png", "gif.png", gif, "png"},
                          Case{"GIF cut in half, named .png", "gif-half.png", gif.left(gif.size() / 2), {}},
                          Case{"GIF cut before its last block ends", "gif-end.png", gif.chopped(2), {}},
                          Case{"GIF with extensions before its frame", "gif-ext.png", gifExtended, "png"},
                          Case{"GIF whose second half is zeros", "gif-zeros.png", gifZeroEnd, {}},
                          Case{"BMP named .jpg", "bmp.jpg", bmp, "jpeg"},
                          Case{"BMP cut in half, named .jpg", "bmp-half.jpg", bmp.left(bmp.size() / 2), {}},
                          Case{"BMP short of its last byte", "bmp-end.jpg", bmp.chopped(1), {}},
                          Case{"BMP of a padded width", "bmp-padded.jpg", bmpPadded, "jpeg"},
                          Case{"BMP of a padded width, short of its last byte", "bmp-padded-end.jpg",
                               bmpPadded.chopped(1), {}},
                          Case{"top-down BMP with the oldest header", "bmp-top.jpg", topDown, "jpeg"},
                          Case{"top-down BMP with the oldest header, cut", "bmp-top-cut.jpg", topDown.chopped(3), {}},
                          Case{"run-length BMP named .png", "rle.png", rle, "png"},
                          Case{"run-length BMP cut in half", "rle-half.png", rle.left(rle.size() / 2), {}},
                          Case{"run-length BMP without its end code", "rle-end.png", rle.chopped(2), {}},
                          Case{"run-length BMP with a jump and odd runs", "rle-jumps.png", rleJumps, "png"},
                          Case{"run-length BMP with a jump and odd runs, cut after a row", "rle-jumps-cut.png",
                               rleJumps.left(rleJumpsCut), {}},
                          Case{"run-length BMP with a jump and odd runs, without its last row's end",
                               "rle-jumps-end.png", rleJumps.chopped(2), {}},
                          Case{"XBM named .png", "xbm.png", xbm, "png"},
                          Case{"XBM cut in half", "xbm-half.png", xbm.left(xbm.size() / 2), {}},
                          Case{"XBM cut inside its last value", "xbm-end.png",
                               xbm.left(xbm.lastIndexOf("0x") + 3), {}}}) {
        if (c.format.isEmpty())
            QTest::newRow(c.row) << c.fileName << c.bytes << QString() << QStringList{"failed to load " + c.fileName}
                                 << none << QByteArray() << QStringList();
        else
            QTest::newRow(c.row) << c.fileName << c.bytes << QString() << QStringList() << converted << c.format
                                 << QStringList();
    }
#ifdef TOVALINE_WRAPS
    for (const Case &c : {Case{"GIF completed while it is decoded", "gif-growing.png", gif, {}},
                          Case{"BMP completed while it is decoded", "bmp-growing.jpg", bmp, {}},
                          Case{"XBM completed while it is decoded", "xbm-growing.png", xbm, {}}}) {
        QTest::newRow(c.row) << c.fileName << c.bytes
                             << QString("cut at %1, the rest appended during the decoding").arg(c.bytes.size() / 2)
                             << QStringList{"failed to load " + c.fileName} << none << QByteArray() << QStringList();
    }
    QTest::newRow("run-length BMP completed while it is decoded") << "rle-growing.png" << rleJumps
            << QString("cut at %1, the rest appended during the decoding").arg(rleJumpsCut)
            << QStringList{"failed to load rle-growing.png"} << none << QByteArray() << QStringList();
#endif

    // libpng reads these keywords but refuses to write them, and a colour
    // profile's name is written as such a keyword.
    QColorSpace unnamed(QColorSpace::DisplayP3);
    unnamed.setDescription(" ");
    const QByteArray profile = pngChunk("iCCP", QByteArray("icc\0\0", 5) + qCompress(unnamed.iccProfile()).mid(4));
    QByteArray texts = profile;
    for (const QByteArray &key : {QByteArray("\x01"), QByteArray(" "), QByteArray("\x80\x9f"), QByteArray("\xa0"),
                                  QByteArray("\x7f"), QByteArray(79, ' ') + "A", QByteArray("\xa1"), QByteArray("Title")})
        texts += pngChunk("tEXt", key + '\0' + "text of " + key.toHex());
    QImage dense = gradient(160, 120);
    dense.setDotsPerMeterX(5905);
    dense.setDotsPerMeterY(2953);
    QTest::newRow("PNG with keywords a writer refuses") << "texts.png" << withChunks(encoded(dense, "png"), texts)
            << QString() << QStringList() << converted << QByteArray("png")
            << QStringList{"Title: text of 5469746c65", QString::fromLatin1("\xa1: text of a1")};
    // At the copy's size it is copied unchanged, with its palette.
    const QImage palette = gradient(300, 225).convertToFormat(QImage::Format_Indexed8);
    QTest::newRow("palette PNG at the copy's size with keywords a writer refuses") << "palette.png"
            << withChunks(encoded(palette, "png"), texts) << QString() << QStringList() << converted
            << QByteArray("png") << QStringList{"Title: text of 5469746c65", QString::fromLatin1("\xa1: text of a1")};

    QTest::newRow("16-bit RGB PNG with a colour key") << "keyed.png" << keyedPng(16, 2, true) << QString()
            << QStringList{"failed to load keyed.png"} << none << QByteArray() << QStringList();
    // Read anew with its frame's table first; a pre-allocated download of
    // it is read no further than that frame.
    GifLayout framed;
    framed.screen = QSize(64, 48);
    framed.frame = QRect(8, 8, 48, 32);
    framed.screenColours = 4;
    framed.frameColours = 16;
    const QByteArray gifFramed = handMadeGif(framed);
    QTest::newRow("GIF with a smaller first frame of its own colours") << "gif-framed.png" << gifFramed
            << QString() << QStringList() << converted << QByteArray("png") << QStringList();
    QTest::newRow("GIF with a smaller first frame, cut, then 64 GB of zeros") << "gif-sparse.png"
            << gifFramed.left(gifFramed.size() / 2) << "64 GB of zeros" << QStringList{"failed to load gif-sparse.png"}
            << none << QByteArray() << QStringList();
    // A sparse or padded file: nothing after the header is a chunk.
    QTest::newRow("16-bit RGB PNG header, then 64 GB of zeros") << "sparse.png" << keyedPng(16, 2, false).left(33)
            << "64 GB of zeros" << QStringList{"failed to load sparse.png"}
            << none << QByteArray() << QStringList();

    QTest::newRow("file removed before its turn") << "gone.png" << pngBytes << "remove"
            << QStringList{"failed to load gone.png"} << none << QByteArray() << QStringList();
    QTest::newRow("file without read permission") << "locked.png" << pngBytes << "unreadable"
            << QStringList{"failed to load locked.png"} << none << QByteArray() << QStringList();
#ifdef TOVALINE_WRAPS
    QTest::newRow("FIFO swapped in between its check and its open") << "p.jpg" << pngBytes
            << "swap in FIFO after the check" << QStringList{"failed to load p.jpg"} << none << QByteArray()
            << QStringList();
#endif
#ifdef Q_OS_UNIX
    QTest::newRow("link to a FIFO") << "p.jpg" << QByteArray() << "link to FIFO"
            << QStringList{"failed to load p.jpg"} << none << QByteArray() << QStringList();
    QTest::newRow("FIFO swapped in before its turn") << "p.jpg" << pngBytes << "swap in FIFO"
            << QStringList{"failed to load p.jpg"} << none << QByteArray() << QStringList();
    QTest::newRow("link to a character device") << "z.jpg" << QByteArray() << "link to /dev/zero"
            << QStringList{"failed to load z.jpg"} << none << QByteArray() << QStringList();
#endif
}

void tst_Hostile::hostileInput()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, hook);
    QFETCH(QStringList, messages);
    QFETCH(QSize, outputSize);
    QFETCH(QByteArray, outputFormat);
    QFETCH(QStringList, outputTexts);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString input = dir.filePath(fileName);
    const QString output = dir.filePath(outputDir + "/" + fileName);
    QVERIFY(gradient(80, 60).save(dir.filePath("0.png")));
    QVERIFY(gradient(80, 60).save(dir.filePath("zz.png")));
    QVERIFY(QDir(dir.path()).mkdir(outputDir));
    const QByteArray earlier = "earlier copy of " + fileName.toUtf8();
    QVERIFY(writeBytes(output, earlier));

    // Set-up done during the run reports here, checked after it.
    bool changedInTime = true;
    bool endedInTime = true;
    std::unique_ptr<Watchdog> watchdog;
    std::function<void()> beforeItsTurn;
#ifdef Q_OS_UNIX
    // Hidden, so not listed itself.
    const QString fifo = dir.filePath(".fifo");
    std::unique_ptr<FifoFeeder> feeder;
    std::unique_ptr<StockedFifo> stocked;
    if (hook == "link to FIFO") {
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QFile::link(fifo, input));
        feeder = std::make_unique<FifoFeeder>(fifo, png());
    } else if (hook == "link to /dev/zero") {
        QVERIFY(QFile::link("/dev/zero", input));
    } else if (hook == "swap in FIFO") {
        beforeItsTurn = [&] {
            changedInTime = QFile::remove(input) && ::mkfifo(QFile::encodeName(input).constData(), 0600) == 0;
            if (changedInTime)
                feeder = std::make_unique<FifoFeeder>(input, png());
        };
    }
#endif
#ifdef TOVALINE_WRAPS
    // The picture that the FIFO holds would be converted if the program
    // trusted its look before the open.
    if (hook == "swap in FIFO after the check") {
        changedInTime = false;
        const QByteArray path = QFile::encodeName(input);
        Wraps::afterStat = [&, path](const char *looked) {
            if (path == looked && !stocked) {
                QFile::remove(input);
                stocked = std::make_unique<StockedFifo>(input, png());
                changedInTime = stocked->stocked;
            }
        };
    }
    const auto stopSwapping = qScopeGuard([] { Wraps::afterStat = nullptr; afterDecoding = nullptr; });
    const QRegularExpression growing("cut at (\\d+), the rest appended during the decoding");
    if (const QRegularExpressionMatch cut = growing.match(hook); cut.hasMatch()) {
        const QByteArray rest = bytes.mid(cut.captured(1).toInt());
        bytes.chop(rest.size());
        changedInTime = false;
        // The first picture decoded is 0.png.
        afterDecoding = [&, rest] {
            afterDecoding = [&, rest] {
                QFile file(input);
                changedInTime = file.open(QIODevice::Append) && file.write(rest) == rest.size();
            };
        };
    }
#endif
    if (hook == "remove")
        beforeItsTurn = [&] { changedInTime = QFile::remove(input); };
    if (!QFileInfo(input).isSymLink())
        QVERIFY(writeBytes(input, bytes));
    if (hook == "64 GB of zeros") {
        QFile padded(input);
        if (!padded.resize(qint64(64) << 30))
            QSKIP("The file system has no room for a sparse file of 64 GB");
        // A run still reading after 10 s would take hours; the file is cut
        // back to its header to end it.
        watchdog = std::make_unique<Watchdog>(10, [&] {
            endedInTime = false;
            QFile::resize(input, bytes.size());
        });
    }
    if (hook == "unreadable")
        QVERIFY(QFile::setPermissions(input, QFileDevice::WriteOwner));

    Window w;
    MessageLog log;
    if (hook == "unreadable") {
        const bool unprivileged = asUnprivilegedUser(dir.path(), [&] {
            QVERIFY(!QFileInfo(input).isReadable());
            convertFolder(w, dir.path());
        });
        if (!unprivileged)
            QSKIP("Needs a user to whom permissions apply");
    } else {
        ActOnMessage act("convertFile (0.png)", beforeItsTurn);
        convertFolder(w, dir.path());
    }
#ifdef TOVALINE_WRAPS
    Wraps::afterStat = nullptr;
#endif
    watchdog.reset();

    QVERIFY2(changedInTime, "the file was not changed at its moment");
    QVERIFY2(endedInTime, "the run was still reading the file after 10 s");
    const QStringList expected = QStringList{"on_pushButton_3_clicked", "convertFile (0.png)",
                                             "convertFile (" + fileName + ")"}
            + messages + QStringList{"convertFile (zz.png)"};
    QCOMPARE(log.lines(), expected);
    QCOMPARE(w.ui.progressBar->maximum(), 3);
    QCOMPARE(w.ui.progressBar->value(), 3);

    if (outputSize.isValid()) {
        const QImage source(input);
        QImageReader reader(output);
        QCOMPARE(reader.format(), outputFormat);
        const QImage copy = reader.read();
        QCOMPARE(copy.size(), outputSize);
        QStringList texts;
        for (const QString &key : copy.textKeys())
            texts.append(key + ": " + copy.text(key));
        QCOMPARE(texts, outputTexts);
        QCOMPARE(copy.colorSpace(), source.colorSpace());
        // JPEG keeps whole dots per inch.
        const auto dpi = [](int dotsPerMeter) { return qRound(dotsPerMeter * 0.0254); };
        QCOMPARE(dpi(copy.dotsPerMeterX()), dpi(source.dotsPerMeterX()));
        QCOMPARE(dpi(copy.dotsPerMeterY()), dpi(source.dotsPerMeterY()));
        if (outputFormat == "png" && source.size() == outputSize)
            QCOMPARE(copy.convertToFormat(QImage::Format_ARGB32), source.convertToFormat(QImage::Format_ARGB32));
    } else {
        QCOMPARE(readBytes(output), earlier);
    }
    QStringList written{"0.png", fileName, "zz.png"};
    written.sort();
    QCOMPARE(entries(dir.filePath(outputDir)), written);
    QCOMPARE(QImage(dir.filePath(outputDir + "/zz.png")).size(), QSize(300, 225));
    if (hook.isEmpty())
        QCOMPARE(readBytes(input), bytes);
}

// Qt 6.4 reads 16-bit RGB with a tRNS key into shifted rows and uninitialised
// memory yet reports success; neighbouring kinds of PNG are read correctly.
void tst_Hostile::colourKey_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("colourType");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<bool>("refused");

    QTest::newRow("16-bit RGB with a colour key") << 16 << 2 << true << true;
    QTest::newRow("16-bit RGB") << 16 << 2 << false << false;
    QTest::newRow("16-bit grey with a colour key") << 16 << 0 << true << false;
    QTest::newRow("8-bit RGB with a colour key") << 8 << 2 << true << false;
}

void tst_Hostile::colourKey()
{
    QFETCH(int, depth);
    QFETCH(int, colourType);
    QFETCH(bool, withKey);
    QFETCH(bool, refused);

    const QByteArray bytes = keyedPng(depth, colourType, withKey);
    QBuffer buffer;
    buffer.setData(bytes);
    const bool decodedRight = decodesAsWritten(QImageReader(&buffer).read(), depth, colourType == 0, withKey);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeBytes(dir.filePath("keyed.png"), bytes));
    Window w;
    MessageLog log;
    convertFolder(w, dir.path());

    QStringList expected{"on_pushButton_3_clicked", "convertFile (keyed.png)"};
    if (refused)
        expected.append("failed to load keyed.png");
    QCOMPARE(log.lines(), expected);
    QCOMPARE(QFileInfo::exists(dir.filePath(outputDir + "/keyed.png")), !refused);
    // Whatever the toolkit does, no picture it misreads may be written.
    QVERIFY(decodedRight || refused);
    if (!refused)
        QCOMPARE(QImage(dir.filePath(outputDir + "/keyed.png")).size(), QSize(300, 214));
}

void tst_Hostile::outputFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("unnamedFiles");
    QTest::addColumn<int>("syncError");

    // Where the file system has no unnamed files (NFS, many FUSE ones), a
    // copy is written under a hidden name instead; rows that reach the
    // writing run both ways.
    const auto add = [](const char *row, const QString &fault, bool bothWays, int syncError = 0) {
        QTest::newRow(row) << fault << true << syncError;
#ifdef TOVALINE_WRAPS
        if (bothWays)
            QTest::newRow(qPrintable(QString(row) + ", no unnamed files")) << fault << false << syncError;
#else
        Q_UNUSED(bothWays);
#endif
    };
    add("sub-folder path taken by a file", "file as sub-folder", false);
    add("output name taken by a folder", "folder as output", false);
    add("earlier output kept when the disk fills", "disk full", true);
#ifdef Q_OS_UNIX
    // Anyone who can write to a shared folder could aim another user's run
    // at that user's files; the copy replaces the link instead.
    add("link at the output name, planted before the run", "link before the run", true);
    add("link at the output name, planted before its turn", "link during the run", true);
    // A user may keep the copies on another disk.
    add("sub-folder is a link to another folder", "linked sub-folder", false);
    // Each copy's name would be its original's, or a link on the way to it.
    add("sub-folder is a link to its own folder", "sub-folder links to the folder", false);
    add("sub-folder is a link to a second mount of its folder", "second mount", false);
    add("picture is a link to its copy's name", "picture links into the sub-folder", false);
    add("picture links on through its copy's name", "link chain through the copy", false);
    // A kill, a power cut or a logout in the middle of a write.
    add("run killed while writing a copy, then run again", "killed", true);
#endif
#ifdef TOVALINE_WRAPS
    // A second mount has device numbers of its own.
    add("sub-folder is its own folder on another device", "other device", true);
    add("earlier outputs kept when the sync fails", "sync fails", true, EIO);
    add("copies saved where the file system cannot sync (EINVAL)", "cannot sync", false, EINVAL);
    add("copies saved where the file system cannot sync (EROFS)", "cannot sync", false, EROFS);
    add("copies saved where the file system cannot sync (ENOTSUP)", "cannot sync", false, ENOTSUP);
#endif
}

void tst_Hostile::outputFaults()
{
    QFETCH(QString, fault);
    QFETCH(bool, unnamedFiles);
    QFETCH(int, syncError);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // b.png is noise, so that its copy is far larger than the plain others.
    const QStringList names{"a.jpg", "b.png", "c.png"};
    QImage plain(80, 60, QImage::Format_RGB32);
    plain.fill(Qt::darkGreen);
    QVERIFY(plain.save(dir.filePath("a.jpg")));
    QVERIFY(plain.save(dir.filePath("c.png")));
    QImage noise(80, 60, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
    QVERIFY(noise.save(dir.filePath("b.png")));
    const QString out = dir.filePath(outputDir);
    const QString settings = elsewhere.filePath("settings.conf");
    QVERIFY(writeBytes(settings, "a file of the user's own"));
    QVERIFY(QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner));
    const QString copies = elsewhere.filePath("copies");
#ifdef Q_OS_UNIX
    const QString mirror = elsewhere.filePath("mirror");
    std::unique_ptr<Mount> mount;
#endif
    QStringList failed;
    std::function<void()> plant;
    if (fault == "file as sub-folder") {
        QVERIFY(writeBytes(out, "not a folder"));
        failed = names;
    } else if (fault == "linked sub-folder") {
        QVERIFY(QDir().mkdir(copies));
        QVERIFY(QFile::link(copies, out));
    } else if (fault == "sub-folder links to the folder") {
        // A link among the pictures is the folder's own entry too.
        QVERIFY(QFile::rename(dir.filePath("a.jpg"), elsewhere.filePath("a.jpg")));
        QVERIFY(QFile::link(elsewhere.filePath("a.jpg"), dir.filePath("a.jpg")));
        QVERIFY(QFile::link(".", out));
        QCOMPARE(QFileInfo(out).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
        failed = names;
#ifdef Q_OS_UNIX
    } else if (fault == "second mount") {
        QVERIFY(QDir().mkdir(mirror));
        mount = std::make_unique<Mount>(dir.path(), mirror);
        if (!mount->mounted)
            QSKIP("Needs bindfs and FUSE to mount the folder a second time");
        QVERIFY(QFile::link(mirror, out));
        QCOMPARE(readBytes(out + "/b.png"), readBytes(dir.filePath("b.png")));
        failed = names;
#endif
    } else if (fault == "other device") {
        QVERIFY(QFile::link(".", out));
        failed = names;
    } else {
        QVERIFY(QDir(dir.path()).mkdir(outputDir));
        if (fault == "folder as output") {
            QVERIFY(QDir(out).mkdir("b.png"));
            QVERIFY(writeBytes(out + "/b.png/keep.txt", "kept"));
            failed = QStringList{"b.png"};
        } else if (fault == "disk full" || fault == "killed" || fault.contains("sync")) {
            for (const QString &name : names)
                QVERIFY(writeBytes(out + "/" + name, "earlier output " + name.toUtf8()));
            if (fault == "disk full")
                failed = QStringList{"b.png"};
            if (fault == "sync fails")
                failed = names;
        } else if (fault == "picture links into the sub-folder") {
            QVERIFY(QFile::rename(dir.filePath("b.png"), out + "/b.png"));
            QVERIFY(QFile::link(outputDir + "/b.png", dir.filePath("b.png")));
            failed = QStringList{"b.png"};
        } else if (fault == "link chain through the copy") {
            // Hidden, so not listed itself.
            QVERIFY(QFile::rename(dir.filePath("b.png"), dir.filePath(".b.png")));
            QVERIFY(QFile::link("../.b.png", out + "/b.png"));
            QVERIFY(QFile::link(outputDir + "/b.png", dir.filePath("b.png")));
            failed = QStringList{"b.png"};
        } else if (fault == "link before the run") {
            QVERIFY(QFile::link(settings, out + "/b.png"));
        } else {
            plant = [&] { QFile::link(settings, out + "/b.png"); };
        }
    }
    const QStringList folderBefore = entries(dir.path());
    QMap<QString, QByteArray> inputs;
    for (const QString &name : names)
        inputs.insert(name, readBytes(dir.filePath(name)));
    QMap<QString, QByteArray> before;
    for (const QString &name : entries(out))
        before.insert(name, readBytes(out + "/" + name));
    // What a killed writer may leave where no unnamed files can be had.
    const auto leftovers = [&] { return entries(out).filter(QRegularExpression("^\\.tovaline-")); };
    const auto withLeftovers = [&] {
        QStringList all = names + leftovers();
        all.sort();
        return all;
    };

#ifdef TOVALINE_WRAPS
    Wraps::noUnnamedFiles = !unnamedFiles;
    Wraps::syncError = syncError;
    if (fault == "other device")
        Wraps::otherMount = QFile::encodeName(out + "/");
    const auto unwrapped = qScopeGuard([] {
        Wraps::noUnnamedFiles = false;
        Wraps::syncError = 0;
        Wraps::otherMount.clear();
    });
#else
    Q_UNUSED(syncError);
#endif

    Window w;
    MessageLog log;
#ifdef Q_OS_UNIX
    if (fault == "killed") {
        if (unnamedFiles) {
#ifdef O_TMPFILE
            const int unnamed = ::open(QFile::encodeName(out).constData(), O_TMPFILE | O_WRONLY, 0600);
#else
            const int unnamed = -1;
#endif
            if (unnamed < 0 || ::access("/proc/self/fd", X_OK) != 0)
                QSKIP("The file system or the system keeps no unnamed files");
            ::close(unnamed);
        }
        // The noisy copy outgrows the file size limit, which kills its
        // writer with SIGXFSZ part-way.
        const pid_t writer = ::fork();
        if (writer == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit size;
            ::getrlimit(RLIMIT_FSIZE, &size);
            size.rlim_cur = 32 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &size);
            w.convertFile(dir.path(), "b.png", QSize(300, 225));
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(writer, &status, 0), writer);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ, "the writer was not killed while writing");
        QCOMPARE(leftovers().size(), unnamedFiles ? 0 : 1);
        QCOMPARE(entries(out), withLeftovers());
        QCOMPARE(readBytes(out + "/b.png"), before.value("b.png"));
    }
#endif
    if (fault == "disk full") {
        // The plain copies fit under the limit, the noisy one does not.
        if (!withFileSizeLimit(32 * 1024, [&] { convertFolder(w, dir.path()); }))
            QSKIP("Needs a file size limit");
    } else {
        ActOnMessage act("convertFile (a.jpg)", plant);
        convertFolder(w, dir.path());
    }

    QStringList expected{"on_pushButton_3_clicked"};
    for (const QString &name : names) {
        expected.append("convertFile (" + name + ")");
        if (failed.contains(name))
            expected.append("failed to save " + out + "/" + name + "\n");
    }
    QCOMPARE(log.lines(), expected);
    QCOMPARE(w.ui.progressBar->value(), names.size());
    QCOMPARE(w.ui.progressBar->maximum(), names.size());
    QCOMPARE(entries(dir.path()), folderBefore);
    for (const QString &name : names)
        QCOMPARE(readBytes(dir.filePath(name)), inputs.value(name));
    QCOMPARE(readBytes(settings), QByteArray("a file of the user's own"));
    QStringList elsewhereEntries{"settings.conf"};
    if (fault == "linked sub-folder")
        elsewhereEntries.prepend("copies");
    if (fault == "second mount")
        elsewhereEntries.prepend("mirror");
    if (fault == "sub-folder links to the folder")
        elsewhereEntries.prepend("a.jpg");
    QCOMPARE(entries(elsewhere.path()), elsewhereEntries);
    QCOMPARE(leftovers().size(), fault == "killed" && !unnamedFiles ? 1 : 0);

    if (fault == "file as sub-folder") {
        QCOMPARE(readBytes(out), QByteArray("not a folder"));
    } else if (fault == "folder as output") {
        QCOMPARE(entries(out), (QStringList{"a.jpg", "b.png", "c.png"}));
        QCOMPARE(entries(out + "/b.png"), QStringList{"keep.txt"});
        QCOMPARE(readBytes(out + "/b.png/keep.txt"), QByteArray("kept"));
        QCOMPARE(QImage(out + "/c.png").size(), QSize(300, 225));
    } else if (fault == "sub-folder links to the folder") {
        QCOMPARE(QFileInfo(out).symLinkTarget(), QFileInfo(dir.path()).canonicalFilePath());
        QCOMPARE(QFileInfo(dir.filePath("a.jpg")).symLinkTarget(), elsewhere.filePath("a.jpg"));
    } else if (fault == "second mount" || fault == "other device") {
        QVERIFY(QFileInfo(out).isSymLink());
    } else if (fault == "picture links into the sub-folder" || fault == "link chain through the copy") {
        QCOMPARE(entries(out), names);
        QCOMPARE(readBytes(out + "/b.png"), before.value("b.png"));
        if (fault == "link chain through the copy")
            QCOMPARE(QFileInfo(out + "/b.png").symLinkTarget(), dir.filePath(".b.png"));
        QCOMPARE(QImage(out + "/c.png").size(), QSize(300, 225));
    } else if (fault == "sync fails") {
        QCOMPARE(entries(out), names);
        for (const QString &name : names)
            QCOMPARE(readBytes(out + "/" + name), before.value(name));
    } else if (fault == "disk full") {
        QCOMPARE(entries(out), names);
        QCOMPARE(readBytes(out + "/b.png"), before.value("b.png"));
        QVERIFY(readBytes(out + "/c.png") != before.value("c.png"));
        QCOMPARE(QImage(out + "/c.png").size(), QSize(300, 225));
    } else {
        if (fault == "linked sub-folder")
            QCOMPARE(QFileInfo(out).symLinkTarget(), copies);
        QCOMPARE(entries(out), withLeftovers());
        for (const QString &name : names) {
            QVERIFY2(!QFileInfo(out + "/" + name).isSymLink(), qPrintable(name));
            QCOMPARE(QImage(out + "/" + name).size(), QSize(300, 225));
        }
    }
}

// What a picture leaves out is a colour that the file names, never what
// memory held before, which may be another picture. Allocated memory is
// made unlike those colours, as AddressSanitizer does by itself.
void tst_Hostile::leftoverMemory_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<uint>("colour");
    QTest::addColumn<QImage>("whole");

    // Rows that end halfway take the first colour.
    const QRect rightHalf(280, 0, 1, 225);
    QTest::newRow("run-length BMP, rows stored from the bottom") << runLengthBmp(64, 48, 32) << rightHalf
                                                                 << uint(qRgb(0, 128, 255)) << QImage();
    QTest::newRow("run-length BMP, rows stored from the top") << runLengthBmp(64, 48, 32, true) << rightHalf
                                                              << uint(qRgb(0, 128, 255)) << QImage();
    // Around a smaller first frame, the screen takes the background colour
    // or the transparent one, looked up in the frame's own table.
    GifLayout layout;
    layout.screen = QSize(40, 30);
    layout.frame = QRect(0, 0, 1, 1);
    layout.screenColours = 4;
    layout.frameColours = 4;
    layout.background = 2;
    QTest::newRow("GIF frame smaller than its screen, with a table of its own") << handMadeGif(layout)
            << QRect(20, 20, 280, 205) << uint(gifFrameColour(2)) << QImage();
    // The copy keeps the size, so the frame's pixels and even the colour
    // under full transparency are written as decoded.
    layout.screen = QSize(300, 225);
    layout.frame = QRect(50, 40, 200, 150);
    layout.screenColours = 0;
    layout.transparent = 1;
    layout.interlaced = true;
    const auto transparent = [](int index) {
        return index == 1 ? gifFrameColour(index) & 0x00ffffff : gifFrameColour(index);
    };
    QImage whole(layout.screen, QImage::Format_ARGB32);
    whole.fill(transparent(1));
    for (int y = 0; y < layout.frame.height(); ++y)
        for (int x = 0; x < layout.frame.width(); ++x)
            whole.setPixel(layout.frame.topLeft() + QPoint(x, y), transparent(gifIndex(x, y, 4)));
    QTest::newRow("interlaced GIF frame smaller than its screen, with a transparent index")
            << handMadeGif(layout) << QRect() << 0u << whole;
}

void tst_Hostile::leftoverMemory()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QRect, area);
    QFETCH(uint, colour);
    QFETCH(QImage, whole);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeBytes(dir.filePath("gaps.png"), bytes));
#ifdef __GLIBC__
    mallopt(M_PERTURB, 0xa5);
    const auto unperturbed = qScopeGuard([] { mallopt(M_PERTURB, 0); });
#endif

    Window w;
    QByteArray first;
    for (int run = 0; run < 2; ++run) {
        MessageLog log;
        convertFolder(w, dir.path());
        QCOMPARE(log.lines(), (QStringList{"on_pushButton_3_clicked", "convertFile (gaps.png)"}));
        const QByteArray copy = readBytes(dir.filePath(outputDir + "/gaps.png"));
        if (run == 0)
            first = copy;
        else
            QVERIFY2(copy == first, "two runs made different copies");
    }
    const QImage copy(dir.filePath(outputDir + "/gaps.png"));
    QCOMPARE(copy.size(), QSize(300, 225));
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            QCOMPARE(copy.pixel(x, y), QRgb(colour));
    if (!whole.isNull())
        QCOMPARE(copy.convertToFormat(QImage::Format_ARGB32), whole);
}

void tst_Hostile::names_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("spaces") << " two  spaces .png";
    QTest::newRow("printf conversions") << "100%s %n%d%%.jpg";
    QTest::newRow("accents") << QString::fromUtf8("été à Noël.jpg");
    QTest::newRow("decomposed accent") << QString::fromUtf8("cafe\u0301.png");
    QTest::newRow("Cyrillic") << QString::fromUtf8("Фотография.png");
    QTest::newRow("Chinese") << QString::fromUtf8("照片.jpg");
    QTest::newRow("Arabic") << QString::fromUtf8("صورة.png");
    QTest::newRow("emoji") << QString::fromUtf8("🐈 cat 😀.png");
    QTest::newRow("markup") << "<b>bold<i>.png";
    // Near the file system's limit of 255 bytes.
    QTest::newRow("254 bytes") << QString(250, 'n') + ".jpg";
}

void tst_Hostile::names()
{
    QFETCH(QString, fileName);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(gradient(80, 60).save(dir.filePath(fileName)));
    const QString folder = dir.filePath(QString::fromUtf8("sous-dossier été %s"));
    QVERIFY(QDir(dir.path()).mkdir(QFileInfo(folder).fileName()));
    QVERIFY(QFile::rename(dir.filePath(fileName), folder + "/" + fileName));

    Window w;
    MessageLog log;
    convertFolder(w, folder);

    // The local 8-bit encoding of Qt 6 on Unix is UTF-8, so the lines carry
    // the names exactly.
    QCOMPARE(log.lines(), (QStringList{"on_pushButton_3_clicked", "convertFile (" + fileName + ")"}));
    QCOMPARE(fileName.toLocal8Bit(), fileName.toUtf8());
    QCOMPARE(entries(folder + "/" + outputDir), QStringList{fileName});
    QCOMPARE(QImage(folder + "/" + outputDir + "/" + fileName).size(), QSize(300, 225));
    QCOMPARE(w.ui.label_3->text(), fileName);
    const QLabel *label = w.ui.label_3;
    QVERIFY(label->textFormat() == Qt::PlainText
            || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())));
}

void tst_Hostile::manyFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int count = 5000;
    const QByteArray tiny = encoded(gradient(8, 6), "png");
    for (int i = 0; i < count; ++i)
        QVERIFY(writeBytes(dir.filePath(QString("p%1.png").arg(i, 4, 10, QChar('0'))), tiny));

    Window w;
    MessageLog log;
    // Far fewer descriptors than pictures, so that one kept open for each
    // picture runs out part-way.
#ifdef Q_OS_UNIX
    const int openFiles = int(QDir("/proc/self/fd").count()) + 64;
    if (!withResourceLimit(RLIMIT_NOFILE, openFiles, [&] { convertFolder(w, dir.path()); }))
        QSKIP("Needs a limit on open files");
#else
    convertFolder(w, dir.path());
#endif

    QCOMPARE(w.ui.progressBar->maximum(), count);
    QCOMPARE(w.ui.progressBar->value(), count);
    const QStringList lines = log.lines();
    QCOMPARE(lines.filter("failed"), QStringList());
    QCOMPARE(lines.size(), 1 + count);
    QCOMPARE(lines.last(), QString("convertFile (p4999.png)"));
    const QStringList outputs = entries(dir.filePath(outputDir));
    QCOMPARE(outputs.size(), count);
    QCOMPARE(outputs.first(), QString("p0000.png"));
    QCOMPARE(QImage(dir.filePath(outputDir + "/p4999.png")).size(), QSize(300, 225));
}

QTEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"

/*
 * Qt Test cases for Window::convertFile: each writes pictures into a temporary folder, runs the
 * conversion into a sub-folder named by Window::outputDirName, and checks the copy's size, format,
 * bytes, permissions or access list, and the lines MessageLog captured during the call. The
 * sub-folder is made by each test before the call; failedSave shows that a missing one makes the
 * save fail. Data slots supply rows that QFETCH reads in the matching test slot. Helpers in the
 * anonymous namespace build detailed pictures and reference encodings, and the fixtures header
 * supplies file I/O, tree snapshots and resource limits.
 */
#include "fixtures.h"
#include "messagelog.h"
#include "window.h"
#ifdef TOVALINE_WRAPS
#include "wraps.h"
#endif

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif

namespace {

// A picture with detail everywhere, so resampling or re-encoding shows.
QImage pattern(const QSize &size)
{
    // Each channel mixes x and y and is masked to 0..255, so neighbouring pixels differ; for
    // example pixel (10, 20) is red (70 + 60) = 130, green 200, blue 10 ^ 20 = 30.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        // Format_RGB32 stores one QRgb per pixel, so a scan line can be addressed as a QRgb array
        // of the picture's width.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 7 + y * 3) & 0xff, (x * y) & 0xff, (x ^ y) & 0xff);
    }
    return image;
}

bool writeImage(const QString &path, const QImage &image, const QByteArray &format)
{
    // Returns the writer's success so callers can wrap the call in QVERIFY.
    QImageWriter writer(path, format);
    return writer.write(image);
}

// Encodes in memory; a quality of -1 leaves the writer's default, and the bytes serve both as file
// contents and as the reference a converted file must equal.
QByteArray encoded(const QImage &image, const QByteArray &format, int quality)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return buffer.data();
}

// Format told by the bytes alone, not by the file name.
QByteArray contentFormat(const QString &path)
{
    // The reader gets a buffer with no file name, so the suffix of the path cannot influence the
    // detected format.
    QByteArray bytes = readBytes(path);
    QBuffer buffer(&bytes);
    return QImageReader(&buffer).format();
}

}

// Each private slot is a test; a slot ending in _data fills the rows its namesake runs once each.
class tst_Convert : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void outputDirName_data();
    void outputDirName();

    void fittedSize_data();
    void fittedSize();
    void smoothScaling();
    void formatFromName_data();
    void formatFromName();
    void defaultQuality_data();
    void defaultQuality();
    void overwrite_data();
    void overwrite();

    void diagnostics_data();
    void diagnostics();
    void nonAsciiNames();
    void failedSave_data();
    void failedSave();

    void orientation_data();
    void orientation();
    void largePhoto();
    void absurdHeader();
};

// A picture the program lets through by mistake fails to allocate instead of
// taking the machine's memory; 8 GB is several times what these tests use.
void tst_Convert::initTestCase()
{
    // 8 shifted left by 30 is 8,589,934,592 bytes.
    capAddressSpace(qint64(8) << 30);
}

void tst_Convert::outputDirName_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("name");

    QTest::newRow("300x225") << QSize(300, 225) << "image-300x225";
    QTest::newRow("500x375") << QSize(500, 375) << "image-500x375";
    QTest::newRow("800x600") << QSize(800, 600) << "image-800x600";
    // Width comes first and is not zero-padded, even when much smaller than the height.
    QTest::newRow("width first, no padding") << QSize(7, 1200) << "image-7x1200";
}

void tst_Convert::outputDirName()
{
    QFETCH(QSize, size);
    QFETCH(QString, name);
    QCOMPARE(Window::outputDirName(size), name);
}

void tst_Convert::fittedSize_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("960x720 fills 800x600") << QSize(960, 720) << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("landscape 960x600 into 800x600") << QSize(960, 600) << QSize(800, 600) << QSize(800, 500);
    // Height decides: 375 / 800 of 600 is 281.25, kept as 281.
    QTest::newRow("portrait 600x800 into 500x375") << QSize(600, 800) << QSize(500, 375) << QSize(281, 375);
    // Width decides: 300 / 640 of 360 is 168.75, truncated to 168 rather than rounded to 169.
    QTest::newRow("640x360 into 300x225, height truncated") << QSize(640, 360) << QSize(300, 225) << QSize(300, 168);
    // Scaling 1200 to 600 gives width 800.5, truncated to 800, so the copy fills the box exactly.
    QTest::newRow("1601x1200 into 800x600, width truncated to exactly the box")
            << QSize(1601, 1200) << QSize(800, 600) << QSize(800, 600);
    // 1080 × 225 / 1920 = 126.56, so truncation gives 126 where rounding would give 127.
    QTest::newRow("portrait 1080x1920 into 300x225, width truncated not rounded")
            << QSize(1080, 1920) << QSize(300, 225) << QSize(126, 225);
    QTest::newRow("640x480 enlarged to 800x600") << QSize(640, 480) << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("100x100 enlarged into 500x375") << QSize(100, 100) << QSize(500, 375) << QSize(375, 375);
    QTest::newRow("450x600 already fits 800x600") << QSize(450, 600) << QSize(800, 600) << QSize(450, 600);
    // 900 shrinks to 225 by a factor of 4, so width 1 becomes 0; an invalid expected size marks a
    // row where conversion must fail.
    QTest::newRow("1x900 into 300x225, width 0") << QSize(1, 900) << QSize(300, 225) << QSize();
}

void tst_Convert::fittedSize()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, box);
    QFETCH(QSize, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString subDir = Window::outputDirName(box);
    // The output sub-folder must exist before the call; the conversion writes into it without
    // creating it.
    QVERIFY(QDir(dir.path()).mkdir(subDir));
    const QImage original = pattern(picture);
    QVERIFY(writeImage(dir.filePath("p.png"), original, "png"));

    Window w;
    // The log is created before the call so it captures every line convertFile logs.
    MessageLog log;
    w.convertFile(dir.path(), "p.png", box);

    const QString output = dir.path() + "/" + subDir + "/p.png";
    if (!expected.isValid()) {
        QCOMPARE(log.lines(), QStringList({"convertFile (p.png)", "failed to scale p.png"}));
        // A failed scale must leave no file, not even an empty or partial one.
        QVERIFY(QDir(dir.path() + "/" + subDir).isEmpty());
        return;
    }
    QCOMPARE(log.lines(), QStringList({"convertFile (p.png)"}));
    const QImage result(output);
    QCOMPARE(result.size(), expected);
    // Only a copy at the original size is compared pixel by pixel; PNG is lossless, and converting
    // to RGB32 removes any difference in the loaded format.
    if (expected == picture)
        QCOMPARE(result.convertToFormat(QImage::Format_RGB32), original);
}

// Each pixel of the copy spans over two squares of the board each way, so a
// filtered copy is flat grey where a nearest-neighbour one stays black and white.
void tst_Convert::smoothScaling()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("image-300x225"));
    // Neighbouring pixels alternate between black and white in both directions.
    QImage board(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < board.height(); ++y) {
        for (int x = 0; x < board.width(); ++x)
            board.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    }
    QVERIFY(writeImage(dir.filePath("board.png"), board, "png"));

    Window w;
    MessageLog log;
    w.convertFile(dir.path(), "board.png", QSize(300, 225));

    QCOMPARE(log.lines(), QStringList({"convertFile (board.png)"}));
    const QImage copy(dir.filePath("image-300x225/board.png"));
    // 640 / 300 ≈ 2.13 source pixels feed each copy pixel horizontally, and 480 / 225 likewise
    // vertically.
    QCOMPARE(copy.size(), QSize(300, 225));
    for (int y = 0; y < copy.height(); ++y) {
        for (int x = 0; x < copy.width(); ++x) {
            const int grey = qGray(copy.pixel(x, y));
            // Greys from 64 to 191 count as blended; anything darker or lighter fails and names
            // the pixel.
            if (grey < 64 || grey > 191)
                QFAIL(qPrintable(QString("pixel (%1, %2) is %3").arg(x).arg(y).arg(grey)));
        }
    }
}

void tst_Convert::formatFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("inputFormat");
    QTest::addColumn<QByteArray>("outputFormat");

    QTest::newRow("PHOTO.JPG") << "PHOTO.JPG" << QByteArray("jpeg") << QByteArray("jpeg");
    QTest::newRow("a.Png") << "a.Png" << QByteArray("png") << QByteArray("png");
    // In the mixed rows the written content's format differs from the suffix, and the copy must
    // follow the suffix.
    QTest::newRow("PNG data named .jpg") << "x.jpg" << QByteArray("png") << QByteArray("jpeg");
    QTest::newRow("JPEG data named .png") << "y.png" << QByteArray("jpeg") << QByteArray("png");
    // Only the last suffix names the format.
    QTest::newRow("holiday.2023.jpg") << "holiday.2023.jpg" << QByteArray("jpeg") << QByteArray("jpeg");
    QTest::newRow("scan.v2.final.PNG") << "scan.v2.final.PNG" << QByteArray("png") << QByteArray("png");
}

void tst_Convert::formatFromName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, inputFormat);
    QFETCH(QByteArray, outputFormat);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("image-300x225"));
    QVERIFY(writeImage(dir.filePath(name), pattern(QSize(640, 480)), inputFormat));

    Window w;
    MessageLog log;
    w.convertFile(dir.path(), name, QSize(300, 225));

    QCOMPARE(log.lines(), QStringList({"convertFile (" + name + ")"}));
    // Exactly one file appears, with the input's name unchanged, case included.
    QCOMPARE(QDir(dir.filePath("image-300x225")).entryList(QDir::Files), QStringList({name}));
    const QString output = dir.path() + "/image-300x225/" + name;
    // Checks the written bytes themselves, since the name alone would match either way.
    QCOMPARE(contentFormat(output), outputFormat);
    QCOMPARE(QImage(output).size(), QSize(300, 225));
}

// A picture that already fits is still written anew, at the writer's default.
void tst_Convert::defaultQuality_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("quality");

    // A JPEG copy matches an encoding at quality 75; a PNG copy matches one with quality -1, which
    // leaves the writer's default.
    QTest::newRow("JPEG at 75") << "a.jpg" << QByteArray("jpeg") << 75;
    QTest::newRow("PNG at the library's level") << "a.png" << QByteArray("png") << -1;
}

void tst_Convert::defaultQuality()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(int, quality);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("image-800x600"));
    QVERIFY(writeImage(dir.filePath(name), pattern(QSize(450, 600)), format));
    // The reference is encoded from the decoded file rather than from pattern(), because a JPEG
    // round trip changes the pixels.
    const QImage loaded(dir.filePath(name));

    Window w;
    MessageLog log;
    w.convertFile(dir.path(), name, QSize(800, 600));

    const QByteArray written = readBytes(dir.path() + "/image-800x600/" + name);
    // Byte-for-byte equality: any different quality or compression setting changes the bytes.
    QCOMPARE(written, encoded(loaded, format, quality));
}

// The copy replaces an earlier one with the earlier one's permissions, and
// a new copy gets those of any new file, as does one that replaces a link:
// neither the link's mode (0777) nor its target's is the copy's. An earlier
// copy's access list, owner and group are kept too; where the list cannot
// be, its group loses access rather than anyone gaining it.
void tst_Convert::overwrite_data()
{
    // earlierMode -1 means no earlier copy; link puts a symbolic link at the output name to a
    // separate file; the two lists are raw extended attribute values; refused names which step the
    // wraps make fail.
    QTest::addColumn<int>("earlierMode");
    QTest::addColumn<bool>("link");
    QTest::addColumn<QByteArray>("accessList");
    QTest::addColumn<QByteArray>("folderList");
    QTest::addColumn<QString>("refused");
    QTest::newRow("earlier output replaced") << 0644 << false << QByteArray() << QByteArray() << QString();
    QTest::newRow("earlier output kept private to its group") << 0640 << false << QByteArray() << QByteArray()
                                                               << QString();
    QTest::newRow("no earlier output") << -1 << false << QByteArray() << QByteArray() << QString();
#ifdef Q_OS_UNIX
    QTest::newRow("link at the output name") << 0604 << true << QByteArray() << QByteArray() << QString();
#endif
#ifdef Q_OS_LINUX
    // Lists as the kernel stores them: a version, then tag, permissions and
    // id of each entry. The mode's group bits show the mask.
    // user::rw-, user:daemon:rw-, group::---, mask::rw-, other::---
    const QByteArray list = QByteArray::fromHex("02000000" "01000600ffffffff" "0200060001000000"
                                                "04000000ffffffff" "10000600ffffffff" "20000000ffffffff");
    // user::rwx, user:daemon:rw-, group::r-x, mask::rwx, other::r-x
    const QByteArray folderDefault = QByteArray::fromHex("02000000" "01000700ffffffff" "0200060001000000"
                                                         "04000500ffffffff" "10000700ffffffff" "20000500ffffffff");
    QTest::newRow("earlier output with an access list") << 0660 << false << list << QByteArray() << QString();
    // A new file takes the folder's default list, which the earlier copy
    // had not.
    QTest::newRow("earlier output without the folder's default list") << 0640 << false << QByteArray()
                                                                      << folderDefault << QString();
#endif
#ifdef TOVALINE_WRAPS
    QTest::newRow("earlier output with an access list the copy cannot take") << 0660 << false << list
                                                                             << QByteArray() << "list";
    QTest::newRow("earlier output in a group the copy cannot take") << 0664 << false << QByteArray()
                                                                    << QByteArray() << "group";
#endif
}

void tst_Convert::overwrite()
{
    QFETCH(int, earlierMode);
    QFETCH(bool, link);
    QFETCH(QByteArray, accessList);
    QFETCH(QByteArray, folderList);
    QFETCH(QString, refused);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("image-500x375"));
    QVERIFY(writeImage(dir.filePath("a.jpg"), pattern(QSize(960, 600)), "jpeg"));
    const QString output = dir.path() + "/image-500x375/a.jpg";
    // With a link, the earlier file lives outside the sub-folder and the output name becomes a
    // link to it before the conversion.
    const QString earlier = link ? dir.filePath("linked.txt") : output;
    const QByteArray path = QFile::encodeName(output);
    // A refused step clears the group bits: 0664 & 0707 = 0604, and 0660 gives 0600.
    int expectedMode = refused.isEmpty() ? earlierMode : earlierMode & 0707;
    if (earlierMode >= 0) {
        // 100000 'x' bytes are unlike any picture, so a replaced copy and an untouched link target
        // can be told apart.
        QVERIFY(writeBytes(earlier, QByteArray(100000, 'x')));
#ifdef Q_OS_UNIX
        QCOMPARE(::chmod(QFile::encodeName(earlier).constData(), mode_t(earlierMode)), 0);
#endif
    }
#ifdef Q_OS_LINUX
    const char *const accessName = "system.posix_acl_access";
    // Returns true only when setxattr reports success.
    const auto setList = [](const QByteArray &file, const char *name, const QByteArray &value) {
        return ::setxattr(file.constData(), name, value.constData(), size_t(value.size()), 0) == 0;
    };
    struct stat earlierStatus;
    if (!accessList.isEmpty()) {
        if (!setList(path, accessName, accessList))
            QSKIP("The file system keeps no access lists");
        // Another user's copy, in a group of its own.
        if (::geteuid() == 0)
            QCOMPARE(::chown(path.constData(), 1, 1), 0);
        QCOMPARE(::stat(path.constData(), &earlierStatus), 0);
        // The list's mask matches the row's group bits, so setting it must leave the chosen mode
        // intact.
        QCOMPARE(int(earlierStatus.st_mode & 0777), earlierMode);
    }
    // The default list goes on the sub-folder, so a file newly created there would inherit it.
    if (!folderList.isEmpty()
        && !setList(QFile::encodeName(dir.filePath("image-500x375")), "system.posix_acl_default", folderList))
        QSKIP("The file system keeps no access lists");
#endif
#ifdef TOVALINE_WRAPS
    if (refused == "group") {
        // A group that this user may give a file, other than its own.
        gid_t other = 1;
        if (::geteuid() != 0) {
            // The first call returns the count of supplementary groups; qMax turns a failure of -1
            // into an empty vector, and the second call trims it to the count actually filled.
            std::vector<gid_t> groups(size_t(qMax(::getgroups(0, nullptr), 0)));
            groups.resize(size_t(qMax(::getgroups(int(groups.size()), groups.data()), 0)));
            const auto found = std::find_if(groups.begin(), groups.end(),
                                            [](gid_t group) { return group != ::getegid(); });
            if (found == groups.end())
                QSKIP("Needs a second group");
            other = *found;
        }
        // An owner of uid_t(-1) leaves the owner unchanged and sets only the group.
        QCOMPARE(::chown(path.constData(), uid_t(-1), other), 0);
    }
#endif
    if (link)
        QVERIFY(QFile::link(earlier, output));
    if (earlierMode < 0 || link) {
#ifdef Q_OS_UNIX
        // The mask can only be read by setting it, so it is set to 0 and put straight back.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // A new file's mode is 0666 less the mask; with mask 022 that is 0644.
        expectedMode = 0666 & ~int(mask);
#endif
    }

    Window w;
    MessageLog log;
    {
#ifdef TOVALINE_WRAPS
        // The errors apply only for the duration of the conversion; the scope guard clears them
        // when the block ends, before the checks below.
        Wraps::aclError = refused == "list" ? ENOTSUP : 0;
        Wraps::ownerError = refused == "group" ? EPERM : 0;
        const auto unwrapped = qScopeGuard([] {
            Wraps::aclError = 0;
            Wraps::ownerError = 0;
        });
#endif
        w.convertFile(dir.path(), "a.jpg", QSize(500, 375));
    }

    QCOMPARE(log.lines(), QStringList({"convertFile (a.jpg)"}));
    // 500 / 960 of 600 is 312.5, truncated to 312.
    QCOMPARE(QImage(output).size(), QSize(500, 312));
    // Hidden files are listed too, so a leftover temporary file in the sub-folder fails the test.
    QCOMPARE(QDir(dir.filePath("image-500x375")).entryList(QDir::Files | QDir::Hidden),
             QStringList({"a.jpg"}));
    // The link itself is replaced by a regular file, not written through.
    QVERIFY(!QFileInfo(output).isSymLink());
#ifdef Q_OS_UNIX
    struct stat status;
    QCOMPARE(::stat(path.constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 0777), expectedMode);
    if (link) {
        // The link's target keeps its contents and its own mode.
        QCOMPARE(readBytes(earlier), QByteArray(100000, 'x'));
        QCOMPARE(::stat(QFile::encodeName(earlier).constData(), &status), 0);
        QCOMPARE(int(status.st_mode & 0777), earlierMode);
    }
#endif
#ifdef Q_OS_LINUX
    // earlierStatus is only filled in the rows that set an access list.
    if (!accessList.isEmpty()) {
        QCOMPARE(status.st_uid, earlierStatus.st_uid);
        QCOMPARE(status.st_gid, earlierStatus.st_gid);
    }
    QByteArray kept(256, '\0');
    // getxattr returns the value's length, or -1 when the copy has no access list.
    const ssize_t size = ::getxattr(path.constData(), accessName, kept.data(), size_t(kept.size()));
    // Without a refusal the copy's list equals the earlier one's, which is empty when none was
    // set, so a copy must not pick up the folder's default; after a refusal no list remains.
    QCOMPARE(size < 0 ? QByteArray() : kept.left(size), refused.isEmpty() ? accessList : QByteArray());
#endif
}

void tst_Convert::diagnostics_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("messages");

    const QByteArray png = encoded(pattern(QSize(64, 48)), "png", -1);
    QByteArray garbage = png;
    // Zeroing the first 16 bytes destroys the PNG signature while leaving the rest of the data
    // intact.
    garbage.replace(0, 16, QByteArray(16, '\0'));

    QTest::newRow("converted") << "a.png" << png << QStringList({"convertFile (a.png)"});
    QTest::newRow("missing input") << "gone.jpg" << QByteArray()
                                   << QStringList({"convertFile (gone.jpg)", "failed to load gone.jpg"});
    QTest::newRow("empty file") << "empty.jpg" << QByteArray("")
                                << QStringList({"convertFile (empty.jpg)", "failed to load empty.jpg"});
    QTest::newRow("header overwritten") << "b.png" << garbage
                                        << QStringList({"convertFile (b.png)", "failed to load b.png"});
    QTest::newRow("percent signs converted") << "100%s %d.png" << png
                                             << QStringList({"convertFile (100%s %d.png)"});
    // The percent signs must reach the log unchanged, both in the success and in the failure line.
    QTest::newRow("percent signs failing") << "50%s.jpg" << garbage
                                           << QStringList({"convertFile (50%s.jpg)", "failed to load 50%s.jpg"});
}

void tst_Convert::diagnostics()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, messages);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("image-800x600"));
    // A null QByteArray means no file is written, while QByteArray("") is non-null and creates an
    // empty file.
    if (!content.isNull())
        QVERIFY(writeBytes(dir.filePath(name), content));

    Window w;
    MessageLog log;
    w.convertFile(dir.path(), name, QSize(800, 600));

    QCOMPARE(log.lines(), messages);
    const QStringList outputs = QDir(dir.filePath("image-800x600")).entryList(QDir::Files | QDir::Hidden);
    // A copy exists only when the log holds the single convertFile line and no failure.
    QCOMPARE(outputs, messages.size() == 1 ? QStringList({name}) : QStringList());
}

void tst_Convert::nonAsciiNames()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Both the folder and the file name hold non-ASCII characters, so each path passed through
    // must keep them.
    const QString folder = root.path() + QString::fromUtf8("/été 日本");
    const QString name = QString::fromUtf8("Ünïcødé 写真 ✓.jpg");
    QVERIFY(QDir(root.path()).mkpath(folder + "/image-300x225"));
    QVERIFY(writeImage(folder + "/" + name, pattern(QSize(640, 480)), "jpeg"));

    Window w;
    MessageLog log;
    w.convertFile(folder, name, QSize(300, 225));

    QCOMPARE(log.lines(), QStringList({"convertFile (" + name + ")"}));
    QCOMPARE(QDir(folder + "/image-300x225").entryList(QDir::Files), QStringList({name}));
    QCOMPARE(QImage(folder + "/image-300x225/" + name).size(), QSize(300, 225));
}

// A save that fails leaves the output path exactly as it was.
void tst_Convert::failedSave_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("obstacle");

    // Each obstacle sets up a different reason for the save to fail; "none" leaves out the
    // sub-folder entirely.
    QTest::newRow("missing sub-folder") << "a.png" << "none";
    QTest::newRow("sub-folder name taken by a file") << "a.png" << "file";
    QTest::newRow("output path is a folder") << "a.jpg" << "folder";
    QTest::newRow("no format in the name, earlier output") << "picture" << "earlier";
    QTest::newRow("read-only earlier output") << "a.jpg" << "read-only";
    QTest::newRow("disk full while writing, earlier output") << "a.jpg" << "full";
}

void tst_Convert::failedSave()
{
    QFETCH(QString, name);
    QFETCH(QString, obstacle);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The input is always PNG data, whatever suffix the name carries.
    QVERIFY(writeImage(dir.filePath(name), pattern(QSize(640, 480)), "png"));
    const QString subDir = dir.filePath("image-800x600");
    const QString output = subDir + "/" + name;
    if (obstacle == "file") {
        // A regular file takes the sub-folder's name, so the output path cannot be created under
        // it.
        QVERIFY(writeBytes(subDir, "not a folder"));
    } else if (obstacle == "folder") {
        // The output path is a folder with a file inside, which must survive untouched.
        QVERIFY(QDir().mkpath(output));
        QVERIFY(writeBytes(output + "/inside.txt", "kept"));
    } else if (obstacle == "earlier" || obstacle == "read-only" || obstacle == "full") {
        QVERIFY(QDir().mkpath(subDir));
        // An earlier 80x60 JPEG at quality 90 sits at the output path, so a failed save must not
        // alter or remove it.
        QVERIFY(writeBytes(output, encoded(pattern(QSize(80, 60)), "jpeg", 90)));
    }
    if (obstacle == "read-only")
        QVERIFY(QFile::setPermissions(output, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Snapshot of the whole tree, compared after the call to prove nothing changed.
    const auto before = fileTree(dir.path());

    Window w;
    MessageLog log;
    if (obstacle == "full") {
        // Writes beyond 20000 bytes fail; the test is skipped when the fixture reports it cannot
        // set the limit.
        if (!withFileSizeLimit(20000, [&] { w.convertFile(dir.path(), name, QSize(800, 600)); }))
            QSKIP("Needs a file size limit");
    } else if (obstacle == "read-only") {
        // Root ignores permission bits, so the conversion runs as a user to whom they apply; the
        // test is skipped when none is available.
        const bool unprivileged = asUnprivilegedUser(dir.path(), [&] {
            QVERIFY(!QFileInfo(output).isWritable());
            w.convertFile(dir.path(), name, QSize(800, 600));
        });
        if (!unprivileged)
            QSKIP("Needs a user to whom permissions apply");
    } else {
        w.convertFile(dir.path(), name, QSize(800, 600));
    }

    QStringList lines = log.lines();
    // The JPEG library adds its own complaint about the failed write.
    if (obstacle == "full" && lines.size() > 2)
        lines = QStringList({lines.first(), lines.last()});
    // The failure line carries the full output path and ends with a newline.
    QCOMPARE(lines, QStringList({"convertFile (" + name + ")", "failed to save " + output + "\n"}));
    QCOMPARE(fileTree(dir.path()), before);
}

void tst_Convert::orientation_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("transformation");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<QPoint>("corner");

    // The red quarter starts at the top left of the stored picture.
    QTest::newRow("no tag") << 0 << int(QImageIOHandler::TransformationNone)
                            << QSize(800, 600) << QPoint(40, 30);
    // Turned upright the 4000x3000 photo is 3000x4000, fitting 800x600 as 450x600; the red quarter
    // moves to the top right, where (420, 30) lies.
    QTest::newRow("rotate 90 (6)") << 6 << int(QImageIOHandler::TransformationRotate90)
                                   << QSize(450, 600) << QPoint(420, 30);
    // Turned half way, the red quarter lands at the bottom right, around (760, 570).
    QTest::newRow("rotate 180 (3)") << 3 << int(QImageIOHandler::TransformationRotate180)
                                    << QSize(800, 600) << QPoint(760, 570);
    // A quarter turn the other way puts the red quarter at the bottom left, around (30, 570).
    QTest::newRow("rotate 270 (8)") << 8 << int(QImageIOHandler::TransformationRotate270)
                                    << QSize(450, 600) << QPoint(30, 570);
}

void tst_Convert::orientation()
{
    QFETCH(int, tag);
    QFETCH(int, transformation);
    QFETCH(QSize, expected);
    QFETCH(QPoint, corner);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("image-800x600"));
    QByteArray jpeg;
    {
        QImage photo(4000, 3000, QImage::Format_RGB32);
        photo.fill(Qt::white);
        // The red area is a quarter of each dimension, top left of the stored pixels.
        QPainter(&photo).fillRect(0, 0, 1000, 750, Qt::red);
        jpeg = encoded(photo, "jpeg", -1);
    }
    // Qt's writer turns the pixels instead of tagging, so the camera's EXIF
    // segment (big-endian TIFF, one Orientation entry) is put in by hand.
    if (tag) {
        QByteArray app1 = QByteArray::fromHex("ffe10022") + QByteArray("Exif\0\0", 6)
                + QByteArray::fromHex("4d4d002a00000008" "0001" "011200030000000100000000" "00000000");
        app1[29] = char(tag);
        // Inserted right after the two-byte start-of-image marker, so the segment comes first in
        // the file.
        jpeg.insert(2, app1);
    }
    QVERIFY(writeBytes(dir.filePath("photo.jpg"), jpeg));
    // Confirms Qt reads the tag as intended before the conversion is checked.
    QCOMPARE(int(QImageReader(dir.filePath("photo.jpg")).transformation()), transformation);

    Window w;
    MessageLog log;
    w.convertFile(dir.path(), "photo.jpg", QSize(800, 600));

    QCOMPARE(log.lines(), QStringList({"convertFile (photo.jpg)"}));
    QImageReader reader(dir.filePath("image-800x600/photo.jpg"));
    // The copy carries no pending turn, so its pixels themselves must be upright.
    QCOMPARE(reader.transformation(), QImageIOHandler::TransformationNone);
    const QImage copy = reader.read();
    QCOMPARE(copy.size(), expected);
    const QColor mark = copy.pixelColor(corner);
    // Checks red at the spot where the turned red quarter must be.
    QVERIFY2(mark.red() > 200 && mark.green() < 60, qPrintable(mark.name()));
    const QColor centre = copy.pixelColor(copy.width() / 2, copy.height() / 2);
    // The centre stays outside the red quarter in every row, so it must stay white.
    QVERIFY2(centre.green() > 200, qPrintable(centre.name()));
}

// 36 megapixels need more than Qt's default of 128 MB to decode.
void tst_Convert::largePhoto()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("image-800x600"));
    {
        // 7360 × 4912 = 36,152,320 pixels at 4 bytes each is about 145 MB.
        QImage photo(7360, 4912, QImage::Format_RGB32);
        photo.fill(Qt::darkBlue);
        QVERIFY(writeImage(dir.filePath("camera.jpg"), photo, "jpeg"));
    }

    Window w;
    MessageLog log;
    w.convertFile(dir.path(), "camera.jpg", QSize(800, 600));

    QCOMPARE(log.lines(), QStringList({"convertFile (camera.jpg)"}));
    // 800 / 7360 of 4912 is 533.9, truncated to 533.
    QCOMPARE(QImage(dir.filePath("image-800x600/camera.jpg")).size(), QSize(800, 533));
}

void tst_Convert::absurdHeader()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("image-800x600"));
    QByteArray jpeg = encoded(pattern(QSize(16, 16)), "jpeg", -1);
    // Finds the baseline frame header, whose marker begins with these two bytes.
    const qsizetype frame = jpeg.indexOf("\xff\xc0");
    QVERIFY(frame > 0);
    // Skipping the marker, the two-byte length and the one-byte precision reaches the height and
    // width fields, which are overwritten.
    jpeg.replace(frame + 5, 4, QByteArray::fromHex("ea60ea60"));
    QVERIFY(writeBytes(dir.filePath("huge.jpg"), jpeg));

    Window w;
    MessageLog log;
    w.convertFile(dir.path(), "huge.jpg", QSize(800, 600));

    // Refused by the limit before any allocation: a failed allocation fails
    // the load as well, but silently, and only where memory runs short.
    const QString rejected = "QImageIOHandler: Rejecting image as it exceeds the current allocation "
                             "limit of 1024 megabytes";
    // The message shows the allocation limit in force during the load is 1024 megabytes.
    QCOMPARE(log.lines(), QStringList({"convertFile (huge.jpg)", rejected, "failed to load huge.jpg"}));
    // A refused load writes nothing into the sub-folder.
    QVERIFY(QDir(dir.filePath("image-800x600")).isEmpty());
}

// Generates main(), which runs every slot of tst_Convert; the moc include supplies the meta-object
// code for the class declared in this file.
QTEST_MAIN(tst_Convert)
#include "tst_convert.moc"

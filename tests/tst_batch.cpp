/*
 * Drives Window's convert slot against temporary folders of generated pictures and checks what
 * each run lists, logs, shows and writes. Each test fills a folder, sets the field and size,
 * installs a RunObserver and clicks the convert button. The observer's message handler keeps every
 * log line and, as each file starts, the label and progress bar. Results are compared with
 * expected log lines, with fileTree snapshots of everything outside the output folder, and with
 * the output folder's contents. cleanup checks that no top-level widget outlived its test.
 */
#include "fixtures.h"
#include "window.h"

#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// A small picture in the format its name asks for (PNG for other names).
bool writePicture(const QString &path)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    // Only a "jpg" suffix, in any case, gives JPEG; "b.jpeg" and "a.jpg.bak" get PNG bytes, which
    // load, so leaving them out of a run comes from the name filter alone.
    return image.save(path, QFileInfo(path).suffix().toLower() == "jpg" ? "JPEG" : "PNG");
}

// Renders the window as "label min..max at value", e.g. "a.png 0..3 at 0" as the first of three
// files starts; an untouched form gives "Status 0..100 at" its value.
QString shown(const Window &w)
{
    const QProgressBar *bar = w.ui.progressBar;
    return QString("%1 %2..%3 at %4").arg(w.ui.label_3->text()).arg(bar->minimum())
            .arg(bar->maximum()).arg(bar->value());
}

// Collects the messages of a run and, as each file's conversion starts, what
// the window shows at that moment.
class RunObserver
{
public:
    // Only one observer may live at a time: current points at the newest and each destructor
    // clears it, so a test that runs twice ends the first observer's scope before making the
    // second.
    explicit RunObserver(const Window &window) : window(window)
    {
        current = this;
        // Replaces the handler rather than chaining to it, so a run's messages go only into lines.
        previous = qInstallMessageHandler(handler);
    }
    ~RunObserver()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    RunObserver(const RunObserver &) = delete;
    RunObserver &operator=(const RunObserver &) = delete;

    QStringList lines;
    QStringList states;
    // Called inside the handler as each file starts: after the slot has set the label and
    // processed pending events, before the file is loaded.
    std::function<void()> onConvert;

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        current->lines.append(message);
        // convertFile logs this before loading, so the state caught is the label already naming
        // this file and the bar still at the count of files done before it.
        if (message.startsWith("convertFile (")) {
            current->states.append(shown(current->window));
            if (current->onConvert)
                current->onConvert();
        }
    }

    // The handler is a plain function and reaches its observer only through this.
    static inline RunObserver *current = nullptr;
    const Window &window;
    QtMessageHandler previous;
};

// Expected log of a run where each named file loads, scales and saves with no further message, in
// the given order.
QStringList converted(const QStringList &names)
{
    QStringList lines = {"on_pushButton_3_clicked"};
    for (const QString &name : names)
        lines << "convertFile (" + name + ")";
    return lines;
}

}

class tst_Batch : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void listing_data();
    void listing();
    void progress();
    void emptyFolder();
    void listingTakenOnce();

    void unknownSize_data();
    void unknownSize();
    void missingFolder_data();
    void missingFolder();
    void folderTextUsedAsTyped();

    void sameFolderTwice();
    void otherSizesUntouched();
};

// Each test's Window lives on its stack; a top-level widget left over means a window or box
// outlived its test.
void tst_Batch::cleanup()
{
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_Batch::listing_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("order");

    // The name filters match any case; the hidden ".x.jpg", other suffixes and the folder
    // "old.jpg" with its contents are left out.
    QTest::newRow("only plain *.jpg and *.png files, any case")
            << QStringList({"PHOTO.JPG", "a.Png", ".x.jpg", "b.jpeg", "a.jpg.bak", "a.gif", "old.jpg/inner.jpg"})
            << QStringList({"old.jpg"}) << QStringList({"a.Png", "PHOTO.JPG"});
    // Compared character by character, "1" sorts before "9", so img10 comes first.
    QTest::newRow("digits compared as text") << QStringList({"img9.jpg", "img10.jpg"}) << QStringList()
                                             << QStringList({"img10.jpg", "img9.jpg"});
    // "B" is compared as "b", and "_" sorts before lower-case letters though after upper-case
    // ones, so "_x.png" comes first.
    QTest::newRow("names lower-cased before comparing") << QStringList({"B.jpg", "_x.png"}) << QStringList()
                                                        << QStringList({"_x.png", "B.jpg"});
    QTest::newRow("suffixes mixed in name order") << QStringList({"c.JPG", "b.png", "A.jpg"}) << QStringList()
                                                  << QStringList({"A.jpg", "b.png", "c.JPG"});
}

void tst_Batch::listing()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, order);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &folder : folders)
        QVERIFY(QDir(dir.path()).mkdir(folder));
    for (const QString &file : files)
        QVERIFY(writePicture(dir.filePath(file)));
    const auto inputs = fileTree(dir.path());

    Window w;
    w.ui.lineEdit->setText(dir.path());
    // Index 1 is the 500x375 entry, as the output folder checked below shows.
    w.ui.comboBox->setCurrentIndex(1);
    RunObserver run(w);
    w.ui.pushButton_3->click();

    // Files are converted in listing order, with no failure messages.
    QCOMPARE(run.lines, converted(order));
    QStringList outputs = QDir(dir.filePath("image-500x375")).entryList(QDir::AllEntries | QDir::Hidden
                                                                         | QDir::NoDotAndDotDot);
    // Compared as sets: one copy per converted file, under the same name, and nothing else, hidden
    // entries included.
    outputs.sort();
    order.sort();
    QCOMPARE(outputs, order);
    // Everything outside the output folder, the skipped files and "old.jpg/inner.jpg" included, is
    // byte for byte as before.
    QCOMPARE(fileTree(dir.path(), "image-500x375"), inputs);
}

void tst_Batch::progress()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writePicture(dir.filePath("a.png")));
    // A .jpg name over other bytes: listed and counted, but loading fails, so the run logs it and
    // goes on.
    QVERIFY(writeBytes(dir.filePath("b.jpg"), "not a picture"));
    QVERIFY(writePicture(dir.filePath("c.png")));

    Window w;
    w.ui.lineEdit->setText(dir.path());
    // A value left from before, to show the run resets the bar.
    w.ui.progressBar->setValue(2);
    // Pending events are let through before each file, so this fires before
    // the first conversion rather than after the run.
    bool eventsProcessed = false;
    bool processedBeforeFirstFile = false;
    QTimer::singleShot(0, &w, [&] { eventsProcessed = true; });
    {
        RunObserver run(w);
        run.onConvert = [&] {
            // states holds one entry only while the first file starts, since the handler appends
            // the state before calling onConvert.
            if (run.states.size() == 1)
                processedBeforeFirstFile = eventsProcessed;
        };
        w.ui.pushButton_3->click();

        QCOMPARE(run.lines, QStringList({"on_pushButton_3_clicked", "convertFile (a.png)", "convertFile (b.jpg)",
                                         "failed to load b.jpg", "convertFile (c.png)"}));
        // The bar stands at the number of files done before each one; the failed b.jpg still
        // advances it.
        QCOMPARE(run.states, QStringList({"a.png 0..3 at 0", "b.jpg 0..3 at 1", "c.png 0..3 at 2"}));
    }
    QVERIFY(processedBeforeFirstFile);
    // After the last file the label stays on its name and the bar is full.
    QCOMPARE(shown(w), QString("c.png 0..3 at 3"));
    QCOMPARE(w.ui.lineEdit->text(), dir.path());
    // The run leaves the field and the size choice alone; index 0 is the 300x225 entry.
    QCOMPARE(w.ui.comboBox->currentText(), QString("300x225"));

    // The next run starts the bar afresh.
    QTemporaryDir other;
    QVERIFY(other.isValid());
    QVERIFY(writePicture(other.filePath("z.jpg")));
    w.ui.lineEdit->setText(other.path());
    // Possible only because the first observer was destroyed at the end of its block.
    RunObserver run(w);
    w.ui.pushButton_3->click();
    QCOMPARE(run.states, QStringList({"z.jpg 0..1 at 0"}));
    QCOMPARE(shown(w), QString("z.jpg 0..1 at 1"));
}

void tst_Batch::emptyFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writePicture(dir.filePath("a.gif")));
    // A folder with a matching name and a file of another suffix: nothing passes the filter.
    QVERIFY(QDir(dir.path()).mkdir("old.png"));

    Window w;
    w.ui.lineEdit->setText(dir.path());
    w.ui.label_3->setText("earlier.jpg");
    w.ui.progressBar->setValue(2);
    RunObserver run(w);
    w.ui.pushButton_3->click();

    QCOMPARE(run.lines, QStringList({"on_pushButton_3_clicked"}));
    // With no files the bar is reset to 0..0 at 0, but the label keeps its earlier text, since
    // only the loop sets it.
    QCOMPARE(shown(w), QString("earlier.jpg 0..0 at 0"));
    // The output folder is made before the loop, so it appears even when nothing is converted.
    QVERIFY(QFileInfo(dir.filePath("image-300x225")).isDir());
    QVERIFY(QDir(dir.filePath("image-300x225")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Files come and go during a run; the run keeps to what it listed first.
void tst_Batch::listingTakenOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writePicture(dir.filePath("a.png")));
    QVERIFY(writePicture(dir.filePath("b.png")));

    Window w;
    w.ui.lineEdit->setText(dir.path());
    RunObserver run(w);
    run.onConvert = [&] {
        // During the first file, b.png is removed and c.png added.
        if (run.states.size() == 1) {
            QFile::remove(dir.filePath("b.png"));
            writePicture(dir.filePath("c.png"));
        }
    };
    w.ui.pushButton_3->click();

    // b.png is still attempted and fails to load; c.png, added after the listing, is never seen.
    QCOMPARE(run.lines, QStringList({"on_pushButton_3_clicked", "convertFile (a.png)", "convertFile (b.png)",
                                     "failed to load b.png"}));
    // The range stays at the two files first listed.
    QCOMPARE(shown(w), QString("b.png 0..2 at 2"));
    QCOMPARE(QDir(dir.filePath("image-300x225")).entryList(QDir::Files), QStringList({"a.png"}));
}

void tst_Batch::unknownSize_data()
{
    QTest::addColumn<QString>("sizeText");

    // Only the three exact texts match; another size, a capital X, blanks or an empty text all
    // take the unknown branch.
    QTest::newRow("another size") << "640x480";
    QTest::newRow("upper-case X") << "800X600";
    QTest::newRow("trailing blank") << "800x600 ";
    QTest::newRow("leading blank") << " 300x225";
    QTest::newRow("no current item") << "";
}

void tst_Batch::unknownSize()
{
    QFETCH(QString, sizeText);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writePicture(dir.filePath("a.png")));
    const auto before = fileTree(dir.path());

    Window w;
    w.ui.lineEdit->setText(dir.path());
    w.ui.progressBar->setValue(2);
    // Index -1 leaves no current item, whose text is empty.
    if (sizeText.isEmpty()) {
        w.ui.comboBox->setCurrentIndex(-1);
    } else {
        w.ui.comboBox->addItem(sizeText);
        w.ui.comboBox->setCurrentIndex(w.ui.comboBox->count() - 1);
    }
    RunObserver run(w);
    w.ui.pushButton_3->click();

    // The slot returns before touching bar, label or folder: the form keeps its start values and
    // no output folder is made.
    QCOMPARE(run.lines, QStringList({"on_pushButton_3_clicked", "unknow size : " + sizeText}));
    QCOMPARE(shown(w), QString("Status 0..100 at 2"));
    QCOMPARE(fileTree(dir.path()), before);
}

void tst_Batch::missingFolder_data()
{
    QTest::addColumn<QString>("folderText");

    QTest::newRow("missing path") << "/missing";
    // Exists, but as a file; QDir::exists() is true only for a directory.
    QTest::newRow("names a file") << "/a.png";
    // The folder path with a blank after it, which names no entry.
    QTest::newRow("trailing blank") << " ";
    QTest::newRow("empty field") << "";
}

// Paths are given after the test folder; an empty field must not stand for
// the working directory, which is the test folder here.
void tst_Batch::missingFolder()
{
    QFETCH(QString, folderText);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writePicture(dir.filePath("a.png")));
    // An empty row gives a null text, not the bare folder path.
    const QString text = folderText.isEmpty() ? QString() : dir.path() + folderText;
    const auto before = fileTree(dir.path());
    const QString previous = QDir::currentPath();
    // The test folder becomes the working directory, so an empty field taken as "." would find
    // a.png and convert it.
    QVERIFY(QDir::setCurrent(dir.path()));

    Window w;
    w.ui.lineEdit->setText(text);
    w.ui.progressBar->setValue(2);
    RunObserver run(w);
    w.ui.pushButton_3->click();
    // Restored before any comparison, since a failing QCOMPARE returns at once and would leave the
    // directory changed.
    QVERIFY(QDir::setCurrent(previous));

    QCOMPARE(run.lines, QStringList({"on_pushButton_3_clicked", "directory " + text + " does not exists"}));
    QCOMPARE(shown(w), QString("Status 0..100 at 2"));
    QCOMPARE(fileTree(dir.path()), before);
}

// A folder text ending in "/" is not tidied; here the sub-folder cannot be
// made, so every save fails and shows the path as it was built.
void tst_Batch::folderTextUsedAsTyped()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writePicture(dir.filePath("a.png")));
    QVERIFY(writePicture(dir.filePath("b.jpg")));
    // A file where the output folder should be, so mkdir fails and so does every save.
    QVERIFY(writeBytes(dir.filePath("image-800x600"), "a file, not a folder"));
    const auto before = fileTree(dir.path());

    Window w;
    w.ui.lineEdit->setText(dir.path() + "/");
    w.ui.comboBox->setCurrentIndex(2);
    RunObserver run(w);
    w.ui.pushButton_3->click();

    // The typed "/" plus the one the slot adds give a doubled slash; each failure line ends in a
    // line feed.
    const QString output = dir.path() + "//image-800x600/";
    QCOMPARE(run.lines, QStringList({"on_pushButton_3_clicked",
                                     "convertFile (a.png)", "failed to save " + output + "a.png\n",
                                     "convertFile (b.jpg)", "failed to save " + output + "b.jpg\n"}));
    QCOMPARE(shown(w), QString("b.jpg 0..2 at 2"));
    // The failed saves leave nothing behind, not even a partial file.
    QCOMPARE(fileTree(dir.path()), before);
}

void tst_Batch::sameFolderTwice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writePicture(dir.filePath("a.png")));
    QVERIFY(writePicture(dir.filePath("b.jpg")));
    const QStringList names = {"a.png", "b.jpg"};

    Window w;
    w.ui.lineEdit->setText(dir.path());
    QStringList firstLines;
    {
        RunObserver run(w);
        w.ui.pushButton_3->click();
        firstLines = run.lines;
    }
    QCOMPARE(firstLines, converted(names));
    const auto first = fileTree(dir.path());
    for (const QString &name : names)
        QVERIFY(writeBytes(dir.filePath("image-300x225/" + name), "stale"));

    RunObserver run(w);
    w.ui.pushButton_3->click();

    // Existing copies bring no new messages.
    QCOMPARE(run.lines, firstLines);
    // The tree equals the one after the first run: the junk is replaced by the same output and
    // nothing else is added.
    QCOMPARE(fileTree(dir.path()), first);
}

void tst_Batch::otherSizesUntouched()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writePicture(dir.filePath("a.jpg")));
    QVERIFY(QDir(dir.path()).mkdir("image-300x225"));
    QVERIFY(QDir(dir.path()).mkdir("image-500x375"));
    QVERIFY(writeBytes(dir.filePath("image-300x225/a.jpg"), "an earlier small copy"));
    QVERIFY(writePicture(dir.filePath("image-500x375/b.png")));
    const auto before = fileTree(dir.path());

    Window w;
    w.ui.lineEdit->setText(dir.path());
    // Index 2 is the 800x600 entry.
    w.ui.comboBox->setCurrentIndex(2);
    RunObserver run(w);
    w.ui.pushButton_3->click();

    QCOMPARE(run.lines, converted({"a.jpg"}));
    // The other size folders, including a copy of the same name in image-300x225, are untouched.
    QCOMPARE(fileTree(dir.path(), "image-800x600"), before);
    // The 64x48 picture comes out at 800x600.
    QCOMPARE(QImage(dir.filePath("image-800x600/a.jpg")).size(), QSize(800, 600));
}

QTEST_MAIN(tst_Batch)
#include "tst_batch.moc"

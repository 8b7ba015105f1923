/*
 * Clicks each of Window's buttons on a shown window and checks which modal windows open, what is
 * logged, and the state the window is left in. A chooser or box blocks the clicking call inside
 * its own event loop, so a ModalWatcher polls from a timer, records each new modal and hands it to
 * a per-test handler that fills, accepts or rejects it. MessageLog collects the program's debug
 * lines, and programLines drops the platform's note from them. quitting runs the application's
 * main loop itself and expects Quitter to end it with code 0.
 */
#include "messagelog.h"
#include "window.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <functional>

namespace {

// The offscreen platform says this whenever a dialog with size limits shows;
// it is the toolkit talking, not the program.
QStringList programLines(const MessageLog &log)
{
    QStringList lines = log.lines();
    // removeAll drops every copy, one per dialog shown.
    lines.removeAll("This plugin does not support propagateSizeHints()");
    return lines;
}

// Hands each modal window to `handle` from a polling timer, so that the slot
// blocked in the modal's own loop gets control back. A modal still open long
// after is rejected and any running exec() ends with 99: a missed box fails
// the test instead of hanging it.
class ModalWatcher : public QObject
{
public:
    // Timers fire inside the nested loop of a modal exec(), which is what lets check() run while a
    // click is still blocked.
    explicit ModalWatcher(std::function<void(QWidget *)> handler)
        : handle(std::move(handler))
    {
        connect(&poll, &QTimer::timeout, this, &ModalWatcher::check);
        poll.start(10);
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, &ModalWatcher::giveUp);
        watchdog.start(20000);
    }

    // Class names of modals handed on, in the order they became active.
    QStringList opened;
    bool timedOut = false;

private:
    void check()
    {
        QWidget *modal = QApplication::activeModalWidget();
        // A modal stays active over many polls; current makes it handled once, and as a QPointer
        // it clears when that modal is deleted, so a later box at the same address still counts as
        // new.
        if (!modal || modal == current)
            return;
        current = modal;
        opened.append(modal->metaObject()->className());
        handle(modal);
    }

    void giveUp()
    {
        timedOut = true;
        poll.stop();
        // Rejecting each modal QDialog ends its exec(), so the blocked click returns and the test
        // can fail on timedOut.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isModal())
                dialog->done(QDialog::Rejected);
        }
        // Ends quitting's exec() if it is running, with a code that test does not accept.
        QCoreApplication::exit(99);
    }

    std::function<void(QWidget *)> handle;
    QPointer<QWidget> current;
    QTimer poll;
    QTimer watchdog;
};

// Closes a dialog as Cancel would; windows that are not QDialogs are left open.
void reject(QWidget *modal)
{
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->done(QDialog::Rejected);
}

// Marks every text it is asked for, so that any text passing through
// translation shows it.
class MarkingTranslator : public QTranslator
{
public:
    // Qt skips an empty translator; reporting non-empty makes it consulted for every text.
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        // E.g. "Tovaline" becomes "Tovaline (translated)".
        return QString::fromUtf8(sourceText) + " (translated)";
    }
};

// Full paths of every entry below path, hidden ones included, to show that nothing was created.
QStringList entriesUnder(const QString &path)
{
    QStringList entries;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next());
    return entries;
}

}

class tst_Buttons : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void eachButtonReachesOneSlot_data();
    void eachButtonReachesOneSlot();

    void chooser_data();
    void chooser();

    void aboutBox_data();
    void aboutBox();

    void quitting_data();
    void quitting();
};

void tst_Buttons::initTestCase()
{
    // Qt's own file dialog stores its state in the user's settings; keep the
    // test runs out of the real ones.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_Buttons::cleanup()
{
    // Each test's Window lives on its stack; a top-level widget left over means a window or box
    // outlived its test.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// "4. Quitter" ends the loop and is exercised by quitting().
void tst_Buttons::eachButtonReachesOneSlot_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("modals");
    QTest::addColumn<QStringList>("messages");

    // The chooser slot logs nothing, so only the modal is expected.
    QTest::newRow("... opens one chooser") << "pushButton" << QStringList{"QFileDialog"} << QStringList();
    QTest::newRow("A propos opens one box")
            << "pushButton_2" << QStringList{"QMessageBox"} << QStringList{"on_pushButton_2_clicked"};
    // With an empty field the slot stops at the folder check; the two blanks in the message come
    // from the empty name.
    QTest::newRow("3. Convertir runs once")
            << "pushButton_3" << QStringList()
            << QStringList{"on_pushButton_3_clicked", "directory  does not exists"};
}

void tst_Buttons::eachButtonReachesOneSlot()
{
    QFETCH(QString, button);
    QFETCH(QStringList, modals);
    QFETCH(QStringList, messages);

    MessageLog log;
    ModalWatcher watcher(reject);
    Window w;
    w.show();
    // Building and showing the window must log nothing.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(programLines(log).isEmpty());

    // Buttons are found by object name; the watcher rejects whatever opens, so the click returns.
    QTest::mouseClick(w.findChild<QPushButton *>(button), Qt::LeftButton);
    QVERIFY(!watcher.timedOut);
    QCOMPARE(watcher.opened, modals);
    QCOMPARE(programLines(log), messages);
    QVERIFY(w.isVisible());
}

void tst_Buttons::chooser_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("folder");

    const QString nonLatin = QString::fromUtf8("Ünïcødé 写真");
    QTest::newRow("folder named, empty field") << "" << "name" << "photos";
    // A Windows-style path typed as plain text; choosing a folder replaces it whole.
    QTest::newRow("folder named over typed text") << "C:\\typed\\path\\" << "name" << "photos";
    QTest::newRow("non-Latin folder named") << "/typed" << "name" << nonLatin;
    // Opening the folder and pressing Open with no name chooses the folder shown.
    QTest::newRow("non-Latin folder opened, then chosen") << "typed" << "enter" << nonLatin;
    // The trailing blank shows the field is not trimmed.
    QTest::newRow("Cancel keeps typed text") << "typed text " << "cancel" << "";
    QTest::newRow("Cancel keeps an empty field") << "" << "cancel" << "";
    QTest::newRow("Escape keeps typed text") << "/some/folder" << "escape" << "";
    QTest::newRow("closing keeps typed text") << "relative" << "close" << "";
}

void tst_Buttons::chooser()
{
    QFETCH(QString, typed);
    QFETCH(QString, action);
    QFETCH(QString, folder);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("photos"));
    QVERIFY(QDir(dir.path()).mkdir(QString::fromUtf8("Ünïcødé 写真")));
    const QString workingDir = QDir::currentPath();

    // The title a directory chooser gets when none is given, to check that the program gives none.
    QString defaultTitle;
    {
        QFileDialog untitled;
        untitled.setFileMode(QFileDialog::Directory);
        defaultTitle = untitled.windowTitle();
    }

    MessageLog log;
    Window w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Every typed row is plain ASCII, and the check after shows the keys arrived as typed.
    QTest::keyClicks(w.ui.lineEdit, typed);
    QCOMPARE(w.ui.lineEdit->text(), typed);

    // How the chooser looked when it opened, filled by the watcher and checked after the click
    // returns.
    struct {
        QWidget *parent = nullptr;
        bool modal = false;
        QString title;
        QFileDialog::Options options;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
    } seen;
    ModalWatcher watcher([&](QWidget *modal) {
        auto *chooser = qobject_cast<QFileDialog *>(modal);
        // Any other modal is closed so the click returns; watcher.opened then fails the test.
        if (!chooser)
            return reject(modal);
        seen = {chooser->parentWidget(), chooser->isModal(), chooser->windowTitle(),
                chooser->options(), chooser->fileMode()};
        auto *buttons = chooser->findChild<QDialogButtonBox *>();
        if (action == "name") {
            // Opened at the temporary folder, so the named sub-folder is found there.
            chooser->setDirectory(dir.path());
            // Pasted: key clicks only carry Latin-1 letters.
            chooser->findChild<QLineEdit *>("fileNameEdit")->insert(folder);
            buttons->button(QDialogButtonBox::Open)->click();
        } else if (action == "enter") {
            chooser->setDirectory(dir.filePath(folder));
            buttons->button(QDialogButtonBox::Open)->click();
        } else if (action == "cancel") {
            buttons->button(QDialogButtonBox::Cancel)->click();
        } else if (action == "escape") {
            QTest::keyClick(chooser, Qt::Key_Escape);
        } else {
            chooser->close();
        }
    });
    // Returns only once the watcher has closed the chooser.
    QTest::mouseClick(w.ui.pushButton, Qt::LeftButton);

    QVERIFY(!watcher.timedOut);
    QCOMPARE(watcher.opened, QStringList{"QFileDialog"});
    QCOMPARE(seen.parent, &w);
    QVERIFY(seen.modal);
    QCOMPARE(seen.title, defaultTitle);
    // Compared as the whole flag set: ShowDirsOnly and nothing else.
    QCOMPARE(seen.options, QFileDialog::ShowDirsOnly);
    QCOMPARE(seen.mode, QFileDialog::Directory);

    const QString field = w.ui.lineEdit->text();
    // A null result from Cancel, Escape or closing leaves the field as typed; a chosen folder
    // replaces it with its absolute path.
    if (folder.isEmpty()) {
        QCOMPARE(field, typed);
    } else {
        QCOMPARE(field, dir.path() + "/" + folder);
        QVERIFY(QDir::isAbsolutePath(field));
    }
    QCOMPARE(programLines(log), QStringList());
    // Choosing a folder must not change the working directory.
    QCOMPARE(QDir::currentPath(), workingDir);
    QVERIFY(w.isVisible());
}

void tst_Buttons::aboutBox_data()
{
    QTest::addColumn<bool>("translated");
    QTest::newRow("no translation installed") << false;
    QTest::newRow("a translator for every text") << true;
}

void tst_Buttons::aboutBox()
{
    QFETCH(bool, translated);

    MessageLog log;
    MarkingTranslator translator;
    // Installed before the window is built, so the form's texts pass through it.
    if (translated)
        QCoreApplication::installTranslator(&translator);
    Window w;
    // The window title goes through translation; the box title and text checked below do not.
    QCOMPARE(w.windowTitle(), translated ? "Tovaline (translated)" : "Tovaline");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // One box as the watcher saw it, taken before Ok is clicked.
    struct Box {
        QStringList messagesAtShow;
        QWidget *parent = nullptr;
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QList<QMessageBox::StandardButton> buttons;
        bool okIsDefault = false;
        QString labelText;
        bool plainText = false;
        QPointer<QMessageBox> box;
    };
    QList<Box> boxes;
    ModalWatcher watcher([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return reject(modal);
        Box seen;
        // The log while the box is up, to show the slot logs before opening it.
        seen.messagesAtShow = programLines(log);
        seen.parent = box->parentWidget();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton *button : box->buttons())
            seen.buttons.append(box->standardButton(button));
        // A default button must exist and be the Ok button.
        seen.okIsDefault = box->defaultButton() && box->defaultButton() == box->button(QMessageBox::Ok);
        // Found by the object name Qt's message box gives its text label.
        if (auto *label = box->findChild<QLabel *>("qt_msgbox_label")) {
            seen.labelText = label->text();
            // Plain if set so, or if auto-detection would not take the text as rich, though the
            // author line holds angle brackets.
            seen.plainText = label->textFormat() == Qt::PlainText
                    || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
        }
        // Kept as QPointer to check later that the box was deleted, not just hidden.
        seen.box = box;
        boxes.append(seen);
        box->button(QMessageBox::Ok)->click();
    });

    QTest::mouseClick(w.ui.pushButton_2, Qt::LeftButton);
    QVERIFY(w.isVisible());
    // A second click opens a second box, which must match the first.
    QTest::mouseClick(w.ui.pushButton_2, Qt::LeftButton);
    // Removing a translator that was never installed does nothing, so this serves both rows.
    QCoreApplication::removeTranslator(&translator);

    QVERIFY(!watcher.timedOut);
    QCOMPARE(watcher.opened, QStringList({"QMessageBox", "QMessageBox"}));
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(programLines(log), QStringList({"on_pushButton_2_clicked", "on_pushButton_2_clicked"}));

    const QString versions = QString("Qt: compiled with " QT_VERSION_STR " running ") + qVersion();
    // A name not starting with a blank or angle bracket, then one address with a single "@" inside
    // angle brackets, alone on the line.
    const QRegularExpression authorLine("^Author: [^\\s<>][^<>\\n]* <[^\\s<>@]+@[^\\s<>@]+>$");
    for (int i = 0; i < boxes.size(); ++i) {
        const Box &box = boxes.at(i);
        // When box i showed, exactly i + 1 slot messages had been logged.
        QCOMPARE(box.messagesAtShow, QStringList(programLines(log).mid(0, i + 1)));
        QCOMPARE(box.parent, &w);
        QCOMPARE(box.title, QString("Tovaline"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        QVERIFY(box.okIsDefault);

        const QStringList lines = box.text.split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(authorLine.match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));
        QCOMPARE(lines.at(1), versions);
        QCOMPARE(box.labelText, box.text);
        QVERIFY(box.plainText);
        QCOMPARE(box.text, boxes.first().text);
        // Each box is gone once Ok was clicked.
        QVERIFY(box.box.isNull());
    }
    QVERIFY(w.isVisible());
}

void tst_Buttons::quitting_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("Quitter alone") << QStringList() << QStringList{"on_pushButton_4_clicked"};
    QTest::newRow("Quitter after the About box")
            << QStringList{"pushButton_2"}
            << QStringList{"on_pushButton_2_clicked", "on_pushButton_4_clicked"};
    // The watcher rejects the chooser, which logs nothing, so only Quitter's line is expected.
    QTest::newRow("Quitter after a cancelled chooser")
            << QStringList{"pushButton"} << QStringList{"on_pushButton_4_clicked"};
}

void tst_Buttons::quitting()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, messages);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    // An empty temporary folder as working directory, to show that quitting writes nothing there.
    QVERIFY(QDir::setCurrent(dir.path()));

    MessageLog log;
    // Boxes are answered with Ok and anything else rejected, so each earlier click returns.
    ModalWatcher watcher([](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            box->button(QMessageBox::Ok)->click();
        else
            reject(modal);
    });
    Window w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QStringList entriesBefore = entriesUnder(dir.path());

    // Each click waits for the loop to come round again: had closing a box
    // ended the program, the next click would never happen.
    const QStringList clicks = before + QStringList{"pushButton_4"};
    QList<bool> visibleAtClick;
    // Records visibility, clicks, then schedules the next click on a zero timer; a click that
    // opens a box returns only after the watcher has closed it. Everything captured by reference
    // outlives exec(), which runs every scheduled click.
    std::function<void(int)> clickFrom = [&](int i) {
        if (i == clicks.size())
            return;
        visibleAtClick.append(w.isVisible());
        QTest::mouseClick(w.findChild<QPushButton *>(clicks.at(i)), Qt::LeftButton);
        QTimer::singleShot(0, &w, [&, i] { clickFrom(i + 1); });
    };
    // The first click waits until exec() runs the loop.
    QTimer::singleShot(0, &w, [&] { clickFrom(0); });

    // Returns 0 once Quitter's accept() ends the loop; 99 would mean the watchdog ended it.
    const int exitCode = QApplication::exec();
    // Restored before any comparison can return early.
    QVERIFY(QDir::setCurrent(previous));

    QVERIFY(!watcher.timedOut);
    QCOMPARE(exitCode, 0);
    QCOMPARE(programLines(log), messages);
    // The window was visible at every click, so no earlier click closed it.
    QCOMPARE(visibleAtClick, QList<bool>(clicks.size(), true));
    QVERIFY(!w.isVisible());
    // Quitter accepts the dialog rather than rejecting it.
    QCOMPARE(w.result(), int(QDialog::Accepted));
    QCOMPARE(entriesUnder(dir.path()), entriesBefore);
}

QTEST_MAIN(tst_Buttons)
#include "tst_buttons.moc"

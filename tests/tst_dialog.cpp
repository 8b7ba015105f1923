/*
 * Tests the dialog class `Window` and its generated `Ui_Dialog` form through Qt Test: meta-object
 * data, form objects and layout rows, widget settings, French texts, the size list, closing and
 * the image formats the program relies on. Most tests build a `Window` on the stack, act on it and
 * compare widget state or the lines captured by a `MessageLog`. Data-driven tests pair each
 * `_data` function with its test function through QFETCH. After every test, `cleanup` checks that
 * no top-level widget is left, so each test must destroy any windows it shows.
 */
#include "messagelog.h"
#include "window.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

class tst_Dialog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void metaObject();
    void metacast_data();
    void metacast();
    void metacall_data();
    void metacall();

    void formObjects();
    void rows();
    void widgetSettings();
    void initialSize_data();
    void initialSize();
    void windowIcon_data();
    void windowIcon();

    void texts_data();
    void texts();
    void frenchLabels();
    void sizeList();
    void retranslateAgain();

    void closing_data();
    void closing();

    void imageFormats();
};

// Each `Window` lives on the stack, so a leftover top-level widget means a test leaked one and
// would disturb the next test's window checks.
void tst_Dialog::cleanup()
{
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_Dialog::metaObject()
{
    Window w;
    const QMetaObject *mo = w.metaObject();
    QCOMPARE(mo, &Window::staticMetaObject);
    QCOMPARE(mo->className(), "Window");
    QCOMPARE(mo->superClass(), &QDialog::staticMetaObject);
    // Equal counts and offsets mean `Window` declares no properties, enumerators or class info of
    // its own.
    QCOMPARE(mo->propertyCount(), mo->propertyOffset());
    QCOMPARE(mo->enumeratorCount(), mo->enumeratorOffset());
    QCOMPARE(mo->classInfoCount(), mo->classInfoOffset());

    const QByteArrayList signatures = {"on_pushButton_clicked()", "on_pushButton_2_clicked()",
                                  "on_pushButton_3_clicked()", "on_pushButton_4_clicked()"};
    // Exactly four own methods, all private parameterless slots in this order, so `metacall` can
    // address them by index.
    QCOMPARE(mo->methodCount() - mo->methodOffset(), signatures.size());
    for (int i = 0; i < signatures.size(); ++i) {
        const QMetaMethod method = mo->method(mo->methodOffset() + i);
        QCOMPARE(method.methodSignature(), signatures.at(i));
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        QCOMPARE(method.parameterCount(), 0);
        QCOMPARE(method.returnType(), int(QMetaType::Void));
    }
    QVERIFY(w.inherits("QDialog"));
}

void tst_Dialog::metacast_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("own name") << QByteArray("Window") << "object";
    QTest::newRow("other letter case") << QByteArray("window") << "null";
    QTest::newRow("longer name") << QByteArray("WindowX") << "null";
    QTest::newRow("prefix only") << QByteArray("Win") << "null";
    QTest::newRow("QDialog") << QByteArray("QDialog") << "object";
    QTest::newRow("QWidget") << QByteArray("QWidget") << "object";
    QTest::newRow("QObject") << QByteArray("QObject") << "object";
    // QWidget derives from both QObject and QPaintDevice, so the QPaintDevice base sits at a
    // different address from `&w`; the cast must return that adjusted pointer.
    QTest::newRow("QPaintDevice") << QByteArray("QPaintDevice") << "paint device";
    QTest::newRow("unrelated") << QByteArray("QLabel") << "null";
}

void tst_Dialog::metacast()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, expected);

    Window w;
    void *result = w.qt_metacast(name.constData());
    if (expected == "object")
        QCOMPARE(result, static_cast<void *>(&w));
    else if (expected == "paint device")
        QCOMPARE(result, static_cast<void *>(static_cast<QPaintDevice *>(&w)));
    else
        QCOMPARE(result, nullptr);
    // A null class name yields null rather than a crash.
    QCOMPARE(w.qt_metacast(nullptr), nullptr);
}

// Slots 2 and 3 announce themselves, so the log shows which one ran; slots 0
// and 1 open modal boxes and are exercised by the chooser and About tests.
void tst_Dialog::metacall_data()
{
    QTest::addColumn<int>("ownIndex");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("slot 2") << 2 << QStringList{"on_pushButton_3_clicked", "directory  does not exists"};
    QTest::newRow("slot 3") << 3 << QStringList{"on_pushButton_4_clicked"};
    QTest::newRow("index 4") << 4 << QStringList();
    QTest::newRow("index 9") << 9 << QStringList();
}

void tst_Dialog::metacall()
{
    QFETCH(int, ownIndex);
    QFETCH(QStringList, messages);

    Window w;
    MessageLog log;
    const int offset = w.metaObject()->methodOffset();
    // The moc-style return subtracts the four own methods from the local index whether or not a
    // slot ran: index 2 runs a slot and returns -2, while index 9 runs nothing and returns 5 with
    // an empty log.
    QCOMPARE(w.qt_metacall(QMetaObject::InvokeMetaMethod, offset + ownIndex, nullptr), ownIndex - 4);
    QCOMPARE(log.lines(), messages);

    // Property calls belong to the bases; their answer passes through.
    const int modal = w.metaObject()->indexOfProperty("modal");
    // `value` starts true so that the read must overwrite it; the default `modal` is false.
    bool value = true;
    void *args[] = {&value};
    const int fromBase = w.QDialog::qt_metacall(QMetaObject::ReadProperty, modal, args);
    // Reset before the second read so that the comparison with false proves `Window`'s path wrote
    // the value itself.
    value = true;
    QCOMPARE(w.qt_metacall(QMetaObject::ReadProperty, modal, args), fromBase);
    QCOMPARE(value, false);
}

void tst_Dialog::formObjects()
{
    Window w;
    const Ui_Dialog &ui = w.ui;
    QCOMPARE(w.objectName(), QString("Dialog"));

    const QList<QPair<QObject *, QString>> named = {
        {ui.vboxLayout, "vboxLayout"}, {ui.hboxLayout, "hboxLayout"}, {ui.label, "label"},
        {ui.lineEdit, "lineEdit"}, {ui.pushButton, "pushButton"}, {ui.hboxLayout1, "hboxLayout1"},
        {ui.label_2, "label_2"}, {ui.comboBox, "comboBox"}, {ui.hboxLayout2, "hboxLayout2"},
        {ui.pushButton_3, "pushButton_3"}, {ui.progressBar, "progressBar"}, {ui.label_3, "label_3"},
        {ui.hboxLayout3, "hboxLayout3"}, {ui.pushButton_4, "pushButton_4"},
        {ui.pushButton_2, "pushButton_2"}};
    // Layouts are not widget types, so only widgets are checked for a parent here; the rows'
    // parents are checked separately below.
    for (const auto &[object, name] : named) {
        QCOMPARE(object->objectName(), name);
        if (object->isWidgetType())
            QCOMPARE(object->parent(), &w);
    }
    QCOMPARE(w.layout(), ui.vboxLayout);
    for (QLayout *row : {ui.hboxLayout, ui.hboxLayout1, ui.hboxLayout2, ui.hboxLayout3})
        QCOMPARE(row->parent(), ui.vboxLayout);

    // When `doomed` goes out of scope, its line edit is destroyed with it, so the guarded pointer
    // turns null; this shows the form's widgets belong to the window.
    QPointer<QWidget> field = ui.lineEdit;
    {
        Window doomed;
        field = doomed.ui.lineEdit;
    }
    QVERIFY(field.isNull());
}

void tst_Dialog::rows()
{
    Window w;
    const Ui_Dialog &ui = w.ui;
    QCOMPARE(ui.vboxLayout->count(), 4);
    const QList<QHBoxLayout *> rows = {ui.hboxLayout, ui.hboxLayout1, ui.hboxLayout2, ui.hboxLayout3};
    for (int r = 0; r < rows.size(); ++r)
        QCOMPARE(ui.vboxLayout->itemAt(r)->layout(), rows.at(r));

    // A cell holding a spacer rather than a widget is compared by item pointer; rows 1 and 3 keep
    // a spacer in their middle column.
    const QList<QList<QLayoutItem *>> expected = {
        {nullptr, nullptr, nullptr}, {nullptr, ui.spacer, nullptr},
        {nullptr, nullptr, nullptr}, {nullptr, ui.spacer_2, nullptr}};
    const QList<QList<QWidget *>> widgets = {
        {ui.label, ui.lineEdit, ui.pushButton}, {ui.label_2, nullptr, ui.comboBox},
        {ui.pushButton_3, ui.progressBar, ui.label_3}, {ui.pushButton_4, nullptr, ui.pushButton_2}};
    for (int r = 0; r < rows.size(); ++r) {
        QCOMPARE(rows.at(r)->count(), 3);
        for (int c = 0; c < 3; ++c) {
            QLayoutItem *item = rows.at(r)->itemAt(c);
            // A non-null widget entry decides the branch, so the `expected` entries at those
            // positions are never read.
            if (widgets.at(r).at(c))
                QCOMPARE(item->widget(), widgets.at(r).at(c));
            else
                QCOMPARE(item, expected.at(r).at(c));
        }
    }
    for (QSpacerItem *spacer : {ui.spacer, ui.spacer_2}) {
        QCOMPARE(spacer->sizeHint(), QSize(40, 20));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    }
}

void tst_Dialog::widgetSettings()
{
    Window w;
    const Ui_Dialog &ui = w.ui;
    QVERIFY(w.isSizeGripEnabled());
    QCOMPARE(ui.pushButton->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(ui.pushButton->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(ui.progressBar->value(), 0);
    QCOMPARE(ui.progressBar->minimum(), 0);
    QCOMPARE(ui.progressBar->maximum(), 100);
    QCOMPARE(int(ui.progressBar->alignment()), 0x81);
    QVERIFY(ui.progressBar->isTextVisible());
    QVERIFY(ui.lineEdit->text().isEmpty());
    QVERIFY(!ui.lineEdit->isReadOnly());

    // Extra width goes to the field and the bar; the "..." button keeps its own.
    w.show();
    // Widths are only meaningful after the window is laid out on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const int buttonWidth = ui.pushButton->width();
    const int fieldWidth = ui.lineEdit->width();
    const int barWidth = ui.progressBar->width();
    w.resize(w.width() + 200, w.height());
    // Layout after a resize can be deferred to the event loop, so this polls; once the field has
    // grown, the bar can be checked without waiting.
    QTRY_VERIFY(ui.lineEdit->width() > fieldWidth);
    QVERIFY(ui.progressBar->width() > barWidth);
    QCOMPARE(ui.pushButton->width(), buttonWidth);
}

namespace {

// A dialog whose minimum size hint the test chooses.
class HintDialog : public QDialog
{
public:
    // The test supplies the minimum size hint, so `setupUi` can be seen choosing between its own
    // size and that hint.
    explicit HintDialog(const QSize &hint) : hint(hint) {}
    QSize minimumSizeHint() const override { return hint; }

private:
    QSize hint;
};

}

void tst_Dialog::initialSize_data()
{
    QTest::addColumn<QSize>("hint");
    QTest::addColumn<QSize>("size");

    // Each row expects every side to be the larger of 448x151 and the hint; for example 400x180
    // gives max(448, 400) wide and max(151, 180) tall, so 448x180.
    QTest::newRow("hint taller") << QSize(400, 180) << QSize(448, 180);
    QTest::newRow("hint wider") << QSize(500, 120) << QSize(500, 151);
    QTest::newRow("hint smaller") << QSize(300, 100) << QSize(448, 151);
    QTest::newRow("hint larger") << QSize(600, 200) << QSize(600, 200);
}

void tst_Dialog::initialSize()
{
    QFETCH(QSize, hint);
    QFETCH(QSize, size);

    HintDialog dialog(hint);
    Ui_Dialog ui;
    ui.setupUi(&dialog);
    QCOMPARE(dialog.size(), size);
}

void tst_Dialog::windowIcon_data()
{
    QTest::addColumn<bool>("iconInWorkingDir");
    QTest::newRow("started beside the icon") << true;
    QTest::newRow("started elsewhere") << false;
}

void tst_Dialog::windowIcon()
{
    QFETCH(bool, iconInWorkingDir);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (iconInWorkingDir) {
        // A 64x64 picture is written only in the rows where the icon should be found beside the
        // working directory.
        QImage picture(64, 64, QImage::Format_ARGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(dir.filePath("lorvek-64x64.png")));
    }
    const QString previous = QDir::currentPath();
    // The icon is looked up relative to the current directory while `Window` is built, so the
    // directory is switched only around construction.
    QVERIFY(QDir::setCurrent(dir.path()));
    MessageLog log;
    Window w;
    // Restored at once so later tests, and removal of the temporary folder, do not run from inside
    // it.
    QVERIFY(QDir::setCurrent(previous));

    QCOMPARE(w.windowIcon().pixmap(64, 64).isNull(), !iconInWorkingDir);
    // An icon file that is missing must not produce any logged message.
    QVERIFY(log.lines().isEmpty());
}

void tst_Dialog::texts_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");

    QTest::newRow("window title") << "Dialog" << "Tovaline";
    QTest::newRow("folder prompt") << "label" << QString::fromUtf8("1. Sélectionner un répertoire : ");
    QTest::newRow("chooser button") << "pushButton" << "...";
    QTest::newRow("size prompt") << "label_2" << QString::fromUtf8("2. Sélectionner la taille des images : ");
    QTest::newRow("convert button") << "pushButton_3" << "3. Convertir";
    QTest::newRow("status label") << "label_3" << "Status";
    QTest::newRow("quit button") << "pushButton_4" << "4. Quitter";
    QTest::newRow("about button") << "pushButton_2" << "A propos";
}

void tst_Dialog::texts()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);

    Window w;
    QString shown;
    // The window's own object name selects the title; otherwise the name is looked up first as a
    // label and then as a button.
    if (objectName == w.objectName())
        shown = w.windowTitle();
    else if (auto *label = w.findChild<QLabel *>(objectName))
        shown = label->text();
    else if (auto *button = w.findChild<QPushButton *>(objectName))
        shown = button->text();
    QCOMPARE(shown, text);
    // No widget in the form may carry a tooltip, status tip or What's This text.
    for (QWidget *widget : w.findChildren<QWidget *>()) {
        QVERIFY(widget->toolTip().isEmpty());
        QVERIFY(widget->statusTip().isEmpty());
        QVERIFY(widget->whatsThis().isEmpty());
    }
}

void tst_Dialog::frenchLabels()
{
    Window w;
    const QString folderPrompt = w.ui.label->text();
    const QString sizePrompt = w.ui.label_2->text();
    // The lengths and counts of one character pin the accented prompts exactly, so a change of
    // encoding that alters these strings fails here.
    QCOMPARE(folderPrompt.size(), 32);
    QCOMPARE(folderPrompt.count(QChar(0xE9)), 2);
    QCOMPARE(sizePrompt.size(), 39);
    QCOMPARE(sizePrompt.count(QChar(0xE9)), 1);
    QVERIFY(folderPrompt.endsWith(" : "));
    QVERIFY(sizePrompt.endsWith(" : "));
}

void tst_Dialog::sizeList()
{
    Window w;
    QComboBox *box = w.ui.comboBox;
    QCOMPARE(box->count(), 3);
    const QStringList sizes = {"300x225", "500x375", "800x600"};
    for (int i = 0; i < sizes.size(); ++i) {
        QCOMPARE(box->itemText(i), sizes.at(i));
        QVERIFY(box->itemIcon(i).isNull());
        QVERIFY(!box->itemData(i).isValid());
    }
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(box->currentText(), QString("300x225"));
}

void tst_Dialog::retranslateAgain()
{
    Window w;
    w.ui.comboBox->setCurrentIndex(2);
    w.ui.label_3->setText("photo.jpg");
    w.ui.lineEdit->setText("/somewhere");
    w.ui.progressBar->setValue(42);
    // Retranslating refills the combo box, which resets its index to 0, and restores `label_3`'s
    // text; user-entered text and the bar's value must survive.
    w.ui.retranslateUi(&w);

    QCOMPARE(w.ui.comboBox->count(), 3);
    QCOMPARE(w.ui.comboBox->currentText(), QString("300x225"));
    QCOMPARE(w.ui.label_3->text(), QString("Status"));
    QCOMPARE(w.ui.lineEdit->text(), QString("/somewhere"));
    QCOMPARE(w.ui.progressBar->value(), 42);
}

void tst_Dialog::closing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape key") << "escape";
    QTest::newRow("title bar close") << "close";
    QTest::newRow("accept") << "accept";
}

void tst_Dialog::closing()
{
    QFETCH(QString, how);

    Window w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    MessageLog log;
    // A zero-delay timer fires only once `exec` has started the loop, so the dialog is closed from
    // inside that loop.
    QTimer::singleShot(0, &w, [&] {
        if (how == "escape")
            QTest::keyClick(&w, Qt::Key_Escape);
        else if (how == "close")
            w.windowHandle()->close();
        else
            w.accept();
    });
    // A stray loop would hang here; the watchdog turns that into a failure.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Exit code 99 makes the comparison below fail instead of the test hanging.
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);

    // Closing the only window ends the loop with 0 through the application's last-window handling.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!w.isVisible());
    // None of the three ways of closing may log a message.
    QVERIFY(log.lines().isEmpty());
}

void tst_Dialog::imageFormats()
{
    // Both sides of the conversion go through these formats.
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Each format round-trips through memory; a missing plugin would make the write fail, and the
    // failure message names the format.
    for (const QByteArray &format : {QByteArray("jpg"), QByteArray("jpeg"), QByteArray("png")}) {
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QImageWriter writer(&buffer, format);
        QVERIFY2(writer.write(picture), format.constData());
        buffer.close();
        // The reader reopens the closed buffer on its own and detects the format from the content.
        QImageReader reader(&buffer);
        QCOMPARE(reader.read().size(), picture.size());
    }

    // The smallest GIF there is: one white pixel.
    QByteArray gif = QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c00000000"
                                         "010001000002024401003b");
    QBuffer gifBuffer(&gif);
    QImageReader gifReader(&gifBuffer);
    // Format detection must recognise the GIF content, since the buffer carries no file name.
    QCOMPARE(gifReader.format(), QByteArray("gif"));
    QCOMPARE(gifReader.read().size(), QSize(1, 1));
}

QTEST_MAIN(tst_Dialog)
#include "tst_dialog.moc"

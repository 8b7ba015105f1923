/*
 * Builds the converter's dialog: a vertical layout holding four rows, which are the folder field
 * with its browse button, the size choice, the convert button with a progress bar and status
 * label, and the quit and about buttons. setupUi creates and names each widget, then calls
 * retranslateUi to set every visible text. It then sizes the dialog from those texts and finally
 * connects slots by object name. Each widget gets the dialog as parent, so the dialog deletes them
 * with itself.
 */
#include "ui_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QVBoxLayout>

void Ui_Dialog::setupUi(QDialog *Dialog)
{
    Dialog->setObjectName(QString::fromUtf8("Dialog"));
    // Relative on purpose: the icon is looked up in the working directory.
    Dialog->setWindowIcon(QIcon(QString::fromUtf8("lorvek-64x64.png")));
    Dialog->setSizeGripEnabled(true);

    // Built with the dialog as parent, this becomes the dialog's top layout, and the rows added
    // below stack in the order they are added.
    vboxLayout = new QVBoxLayout(Dialog);
    vboxLayout->setObjectName(QString::fromUtf8("vboxLayout"));

    hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName(QString::fromUtf8("hboxLayout"));
    label = new QLabel(Dialog, Qt::WindowFlags());
    label->setObjectName(QString::fromUtf8("label"));
    label->setFont(QFont());
    hboxLayout->addWidget(label);
    lineEdit = new QLineEdit(Dialog);
    lineEdit->setObjectName(QString::fromUtf8("lineEdit"));
    hboxLayout->addWidget(lineEdit);
    pushButton = new QPushButton(Dialog);
    pushButton->setObjectName(QString::fromUtf8("pushButton"));
    // A fixed policy keeps the browse button at its size hint, so the line edit beside it takes
    // all spare width.
    QSizePolicy fixedPolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fixedPolicy.setHorizontalStretch(0);
    fixedPolicy.setVerticalStretch(0);
    fixedPolicy.setHeightForWidth(pushButton->sizePolicy().hasHeightForWidth());
    pushButton->setSizePolicy(fixedPolicy);
    hboxLayout->addWidget(pushButton);
    vboxLayout->addLayout(hboxLayout);

    hboxLayout1 = new QHBoxLayout();
    hboxLayout1->setObjectName(QString::fromUtf8("hboxLayout1"));
    label_2 = new QLabel(Dialog, Qt::WindowFlags());
    label_2->setObjectName(QString::fromUtf8("label_2"));
    hboxLayout1->addWidget(label_2);
    // The expanding spacer pushes the size box to the right end of its row.
    spacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    hboxLayout1->addItem(spacer);
    comboBox = new QComboBox(Dialog);
    comboBox->setObjectName(QString::fromUtf8("comboBox"));
    hboxLayout1->addWidget(comboBox);
    vboxLayout->addLayout(hboxLayout1);

    hboxLayout2 = new QHBoxLayout();
    hboxLayout2->setObjectName(QString::fromUtf8("hboxLayout2"));
    pushButton_3 = new QPushButton(Dialog);
    pushButton_3->setObjectName(QString::fromUtf8("pushButton_3"));
    hboxLayout2->addWidget(pushButton_3);
    progressBar = new QProgressBar(Dialog);
    progressBar->setObjectName(QString::fromUtf8("progressBar"));
    progressBar->setValue(0);
    progressBar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    progressBar->setTextVisible(true);
    hboxLayout2->addWidget(progressBar);
    label_3 = new QLabel(Dialog, Qt::WindowFlags());
    label_3->setObjectName(QString::fromUtf8("label_3"));
    // It shows file names, which may look like markup ("<b>x.jpg").
    label_3->setTextFormat(Qt::PlainText);
    hboxLayout2->addWidget(label_3);
    vboxLayout->addLayout(hboxLayout2);

    hboxLayout3 = new QHBoxLayout();
    hboxLayout3->setObjectName(QString::fromUtf8("hboxLayout3"));
    pushButton_4 = new QPushButton(Dialog);
    pushButton_4->setObjectName(QString::fromUtf8("pushButton_4"));
    hboxLayout3->addWidget(pushButton_4);
    spacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    hboxLayout3->addItem(spacer_2);
    pushButton_2 = new QPushButton(Dialog);
    pushButton_2->setObjectName(QString::fromUtf8("pushButton_2"));
    hboxLayout3->addWidget(pushButton_2);
    vboxLayout->addLayout(hboxLayout3);

    // Texts must be set before the resize below, since the minimum size hint depends on them; the
    // dialog opens at 448x151 or at that hint where it is larger.
    retranslateUi(Dialog);

    Dialog->resize(QSize(448, 151).expandedTo(Dialog->minimumSizeHint()));

    // This must run after every object name is set: it ties slots named on_<objectName>_<signal>
    // to the named widgets, so renaming an object silently drops its connection.
    QMetaObject::connectSlotsByName(Dialog);
}

void Ui_Dialog::retranslateUi(QDialog *Dialog)
{
    Dialog->setWindowTitle(QCoreApplication::translate("Dialog", "Tovaline", nullptr));
    label->setText(QCoreApplication::translate("Dialog", "1. S\303\251lectionner un r\303\251pertoire : ", nullptr));
    pushButton->setText(QCoreApplication::translate("Dialog", "...", nullptr));
    label_2->setText(QCoreApplication::translate("Dialog", "2. S\303\251lectionner la taille des images : ", nullptr));
    // Clearing first keeps a repeated call from adding the sizes twice. The item texts are looked
    // up by findText and split at 'x' into width and height elsewhere, so each must stay in
    // WIDTHxHEIGHT form.
    comboBox->clear();
    comboBox->addItem(QCoreApplication::translate("Dialog", "300x225", nullptr));
    comboBox->addItem(QCoreApplication::translate("Dialog", "500x375", nullptr));
    comboBox->addItem(QCoreApplication::translate("Dialog", "800x600", nullptr));
    pushButton_3->setText(QCoreApplication::translate("Dialog", "3. Convertir", nullptr));
    label_3->setText(QCoreApplication::translate("Dialog", "Status", nullptr));
    pushButton_4->setText(QCoreApplication::translate("Dialog", "4. Quitter", nullptr));
    pushButton_2->setText(QCoreApplication::translate("Dialog", "A propos", nullptr));
}

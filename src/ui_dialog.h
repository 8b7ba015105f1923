#ifndef UI_DIALOG_H
#define UI_DIALOG_H

class QComboBox;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

// The form "Dialog", written by hand because the form compiler's
// retranslateUi relabels the size list instead of rebuilding it.
class Ui_Dialog
{
public:
    QVBoxLayout *vboxLayout;
    QHBoxLayout *hboxLayout;
    QLabel *label;
    QLineEdit *lineEdit;
    QPushButton *pushButton;
    QHBoxLayout *hboxLayout1;
    QLabel *label_2;
    QSpacerItem *spacer;
    QComboBox *comboBox;
    QHBoxLayout *hboxLayout2;
    QPushButton *pushButton_3;
    QProgressBar *progressBar;
    QLabel *label_3;
    QHBoxLayout *hboxLayout3;
    QPushButton *pushButton_4;
    QSpacerItem *spacer_2;
    QPushButton *pushButton_2;

    void setupUi(QDialog *Dialog);
    void retranslateUi(QDialog *Dialog);
};

#endif

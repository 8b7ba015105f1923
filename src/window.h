/*
 * Declares the dialog that scales a chosen folder's pictures to a listed size: it holds the form
 * in ui, names output folders by size, and has one slot per button.
 */
#ifndef WINDOW_H
#define WINDOW_H

#include "ui_dialog.h"

#include <QDialog>
#include <QSize>
#include <QString>

class Window : public QDialog
{
    Q_OBJECT

public:
    explicit Window(QWidget *parent = nullptr);

    void convertFile(QString dirName, QString fileName, QSize size);
    static QString outputDirName(const QSize &size);

    Ui_Dialog ui;

private slots:
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_3_clicked();
    void on_pushButton_4_clicked();
};

#endif

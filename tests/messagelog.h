#ifndef MESSAGELOG_H
#define MESSAGELOG_H

#include <QStringList>
#include <QtGlobal>

// Collects every qDebug/qWarning text while it lives, in order, exactly as
// the program formatted it (trailing line feeds included).
class MessageLog
{
public:
    MessageLog() { messages().clear(); previous = qInstallMessageHandler(handler); }
    ~MessageLog() { qInstallMessageHandler(previous); }
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    QStringList lines() const { return messages(); }
    void clear() { messages().clear(); }

private:
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        messages().append(message);
    }

    QtMessageHandler previous;
};

#endif

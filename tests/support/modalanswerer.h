#ifndef MODALANSWERER_H
#define MODALANSWERER_H

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

// Answers modal boxes and file dialogs while it lives: every 20 ms it looks at the
// active modal widget. Message boxes are recorded and closed with their first
// button (OK); file dialogs get fileName typed and accepted, or are cancelled when
// fileName is empty.
class ModalAnswerer : public QObject {
    Q_OBJECT

public:
    struct Box {
        QString title;
        QString text;
        int icon; // QMessageBox::Icon
    };

    explicit ModalAnswerer(QObject *parent = nullptr);

    void setFileName(const QString &fileName) { m_fileName = fileName; }
    // The button that answers message boxes that have it (QMessageBox::StandardButton);
    // NoButton: the first button.
    void setAnswer(int button) { m_answer = button; }

    QVector<Box> boxes;
    int fileDialogs = 0;
    // Title, filter and start folder of the last file dialog seen.
    QString dialogTitle;
    QStringList dialogFilters;
    QString dialogFolder;
    QStringList texts() const;

private:
    void poll();

    QTimer m_timer;
    QString m_fileName;
    int m_answer = 0;
    QObject *m_lastDialog = nullptr;
};

#endif // MODALANSWERER_H

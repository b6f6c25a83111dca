/*
 * Shows a modal Yes/No question that only a deliberate Yes answers. No is both the default and the
 * escape button, and Ctrl+Y clicks Yes. An application-wide key filter lives for exactly as long
 * as exec() runs and drops every other key aimed at the box.
 */
#include "ui/deliberatequestion.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>

namespace {

// Drops the keys that reach the box or any of its children, Esc apart. Shortcuts are
// matched before a key is delivered, so Ctrl+Y still reaches its QShortcut.
class TypedKeysDropped : public QObject {
public:
    // The filter is installed on the application, not the box, so keys sent to the buttons inside
    // the box are seen too. The QPointer lets everything through once the box is destroyed.
    explicit TypedKeysDropped(QWidget *box)
        : m_box(box)
    {
        qApp->installEventFilter(this);
    }
    ~TypedKeysDropped() override { qApp->removeEventFilter(this); }

protected:
    // Returning true drops the event. Non-key events, widgets outside the box and a bare Esc pass
    // through; Shift+Esc is dropped, because the modifiers must be exactly none.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!m_box || !widget || (widget != m_box && !m_box->isAncestorOf(widget)))
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        return !(key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier);
    }

private:
    QPointer<QWidget> m_box;
};

} // namespace

bool askDeliberately(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    QAbstractButton *yes = box.button(QMessageBox::Yes);
    QAbstractButton *no = box.button(QMessageBox::No);
    // No mnemonic: a letter must never press Yes.
    yes->setText(QCoreApplication::translate("DeliberateQuestion", "Yes (Ctrl+Y)"));
    no->setText(QCoreApplication::translate("DeliberateQuestion", "No (Esc)"));
    // With auto-default off, Yes never becomes the default button even when it holds focus.
    if (auto *button = qobject_cast<QPushButton *>(yes))
        button->setAutoDefault(false);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    no->setFocus();
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), &box);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, yes, &QAbstractButton::click);

    // Constructed just before exec(), so the filter covers the whole time the box is shown; its
    // destructor removes it on return.
    const TypedKeysDropped dropped(&box);
    box.exec();
    // Esc or the window's close button give the escape button, No, so only a click on Yes or
    // Ctrl+Y returns true.
    return box.clickedButton() == yes;
}

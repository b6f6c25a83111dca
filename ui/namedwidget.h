#ifndef NAMEDWIDGET_H
#define NAMEDWIDGET_H

#include <QString>

#include <utility>

// A new widget with its object name, by which tests and style sheets find it.
template<class Widget, class... Arguments>
Widget *namedWidget(const QString &objectName, Arguments &&...arguments)
{
    auto *widget = new Widget(std::forward<Arguments>(arguments)...);
    widget->setObjectName(objectName);
    return widget;
}

#endif // NAMEDWIDGET_H

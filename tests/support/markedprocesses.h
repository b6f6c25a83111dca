#ifndef MARKEDPROCESSES_H
#define MARKEDPROCESSES_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

// Processes a test started (and whatever they started in turn) carry a marker in their
// environment, so that the test can find every one of them that still runs.

// Adds marker to the environment a test gives to a program it starts.
void markEnvironment(QProcessEnvironment &environment, const QByteArray &marker);

// The processes of this machine whose environment holds marker, each as its process id and
// command line ("4242 /usr/bin/bash tool"). Linux only: elsewhere none are found.
QStringList processesMarked(const QByteArray &marker);

#endif // MARKEDPROCESSES_H

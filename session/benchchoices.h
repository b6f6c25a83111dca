#ifndef BENCHCHOICES_H
#define BENCHCHOICES_H

#include <QString>

// What the technician has chosen for one job, in the window, in a station panel or on the
// command line.
struct BenchChoices {
    QString portName; // as shown ("ttyUSB0", "COM3"); empty when no port is chosen
    QString portData; // as the port is opened; empty when it is not connected
    QString baudText;
    int generation = 2; // 1: serial number, MAC list, identity file
    bool littleFs = true; // LittleFS (image from the pack) or SPIFFS (built)
    QString packFile;
    QString serialNumber; // generation 1 only; without surrounding blanks
    QString panel; // the station panel's number; empty elsewhere

    // The generation with the filesystem that goes with it: Version 2 with LittleFS,
    // Version 1 with SPIFFS.
    void setGeneration(int value)
    {
        generation = value == 1 ? 1 : 2;
        littleFs = generation == 2;
    }
    // As typed or scanned; blanks around it are never part of a serial number.
    void setSerialNumber(const QString &text) { serialNumber = text.trimmed(); }
};

#endif // BENCHCHOICES_H

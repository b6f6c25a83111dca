#ifndef SHOWNOUTPUT_H
#define SHOWNOUTPUT_H

#include <QString>

// FakeTool::esptoolOutput() as the console shows it after each step: the flash step removes
// the tool and chip names, a filesystem attempt replaces them with the maker's own.
inline const QString FlashOutputShown =
    " v4.5\n"
    "Serial port /dev/ttyUSB0\n"
    "Connecting....\n"
    "Chip is - (revision v1.0)\n"
    "Features: WiFi, BT, Dual Core, 240MHz, VRef calibration in "
    "efuse, Coding Scheme None\n"
    "Uploading stub...\n"
    "Writing at 0x00010000... (50 %)\n"
    "Writing at 0x00020000... (100 %)\n"
    "Hash of data verified.\n"
    "Leaving...\n"
    "Hard resetting via RTS pin...\n";
inline const QString FilesystemOutputShown =
    "vadiruzizAvozuVudi v4.5\n"
    "Serial port /dev/ttyUSB0\n"
    "Connecting....\n"
    "Chip is ZM-ZM5400 (revision v1.0)\n"
    "Features: WiFi, BT, Dual Core, 240MHz, VRef calibration "
    "in efuse, Coding Scheme None\n"
    "Uploading stub...\n"
    "Writing at 0x00010000... (50 %)\n"
    "Writing at 0x00020000... (100 %)\n"
    "Hash of data verified.\n"
    "Leaving...\n"
    "Hard resetting via RTS pin...\n";

#endif // SHOWNOUTPUT_H

// Writes esptool-like lines to standard output as fast as it can: a session header
// (with the tool and chip names the console filter removes), then "Writing at ..."
// progress lines, over and over, until the given number of bytes (20000000 by default)
// has been written. Then exits with the given code (0 by default). With "noeol", every
// line end is written as a space: the same output as one line that never ends.
//
//   esptool_flood [bytes [exit code [noeol]]]

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char Header[] = "esptool.py v4.5\n"
                      "Serial port /dev/ttyUSB0\n"
                      "Connecting....\n"
                      "Chip is ESP32-D0WDQ6 (revision v1.0)\n"
                      "Features: WiFi, BT, Dual Core, 240MHz, VRef calibration in efuse, Coding "
                      "Scheme None\n"
                      "Crystal is 40MHz\n"
                      "MAC: 24:6f:28:00:01:23\n"
                      "Uploading stub...\n"
                      "Running stub...\n"
                      "Stub running...\n"
                      "Changing baud rate to 921600\n"
                      "Changed.\n"
                      "Configuring flash size...\n"
                      "Flash will be erased from 0x00010000 to 0x0018ffff...\n"
                      "Compressed 1572864 bytes to 1003521...\n";

const char Footer[] = "Wrote 1572864 bytes (1003521 compressed) at 0x00010000 in 12.3 seconds "
                      "(effective 1023.0 kbit/s)...\n"
                      "Hash of data verified.\n"
                      "\n"
                      "Leaving...\n"
                      "Hard resetting via RTS pin...\n";

bool writeAll(const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    const long long total = argc > 1 ? std::atoll(argv[1]) : 20000000;
    const int exitCode = argc > 2 ? std::atoi(argv[2]) : 0;
    const bool lineEnds = !(argc > 3 && std::strcmp(argv[3], "noeol") == 0);
    std::string buffer;
    buffer.reserve(1 << 16);
    long long sent = 0;
    char line[64];
    while (sent < total) {
        // One session: header, 100 progress lines, footer.
        buffer += Header;
        for (int percent = 1; percent <= 100; ++percent) {
            const int length = std::snprintf(line, sizeof line, "Writing at 0x%08x... (%d %%)\n",
                0x10000 + percent * 0x4000, percent);
            buffer.append(line, size_t(length));
        }
        buffer += Footer;
        if (buffer.size() >= (1 << 15)) {
            if (!lineEnds)
                std::replace(buffer.begin(), buffer.end(), '\n', ' ');
            const size_t size = size_t(std::min<long long>(total - sent, (long long)buffer.size()));
            if (!writeAll(buffer.data(), size))
                return 1;
            sent += (long long)size;
            buffer.clear();
        }
    }
    return exitCode;
}

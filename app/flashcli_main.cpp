#include "app/flashcli.h"

#include <QCoreApplication>

// zoradedor-flash: the flash job from a command line (see app/flashcli.h).
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return FlashCli::run(app.arguments());
}

#include "app/CommandLine.h"
#include "app/KavrenMainWindow.h"
#include "app/Version.h"

#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/OutputTap.h"

#include <QApplication>
#include <QStandardPaths>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char* argv[])
{
    const Kavren::CommandLine options = Kavren::parseCommandLine(argc, argv);
    switch (options.action) {
    case Kavren::CommandLine::Help:
        std::fputs(Kavren::usageText(argv[0]).c_str(), stdout);
        return 0;
    case Kavren::CommandLine::Version:
        std::printf("kavren %s\n", kavrenVersion);
        return 0;
    case Kavren::CommandLine::BadUsage:
        std::fprintf(stderr, "%s: %s\n%s", argv[0], options.error.c_str(), Kavren::usageText(argv[0]).c_str());
        return 2;
    case Kavren::CommandLine::Run:
        break;
    }
    // Qt aborts when it cannot reach a display; say how to get one instead.
    if (!Kavren::displayAvailable(argc, argv)) {
        std::fprintf(stderr,
                     "kavren needs a display; start it on a virtual one: "
                     "xvfb-run -a -s '-screen 0 1600x1200x24' %s\n",
                     argv[0]);
        return 1;
    }
    if (!options.dataFolder.empty())
        Kavren::Platform::setDataFolder(options.dataFolder);

    // llvmpipe frees and re-allocates its per-frame vertex data; with heap
    // trimming that memory returns to the kernel and is faulted in again
    // every frame, which can triple the cost of a geometry pass.
    Kavren::Platform::configureHeap();
    // Every printed line also goes to the log dock.
    Kavren::Platform::OutputTap::install();

    QApplication application(argc, argv);
    if (options.userData) {
        // Camera files, pattern pictures and saved values need a writable
        // home; the installed folder is not one.
        QCoreApplication::setApplicationName("kavren");
        const std::string copy =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString() + "/data";
        std::error_code error;
        if (!std::filesystem::exists(copy, error)) {
            std::filesystem::create_directories(std::filesystem::path(copy).parent_path(), error);
            std::filesystem::copy(Kavren::Platform::installedDataFolder(), copy,
                                  std::filesystem::copy_options::recursive, error);
            if (error)
                std::fprintf(stderr, "cannot copy %s to %s: %s\n", Kavren::Platform::installedDataFolder().c_str(),
                             copy.c_str(), error.message().c_str());
        }
        Kavren::Platform::setDataFolder(copy);
    }
    // Qt took the C library's locale from the environment; numbers in files
    // are read and written with '.', whatever the user's language.
    std::setlocale(LC_NUMERIC, "C");
    KavrenMainWindow window;
    window.show();
    return application.exec();
}

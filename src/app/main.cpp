#include "app/GLWidget.h"

#include "app/KavrenMainWindow.h"

#include "platform/Memory.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // llvmpipe frees and re-allocates its per-frame vertex data; with heap
    // trimming that memory returns to the kernel and is faulted in again
    // every frame, which can triple the cost of a geometry pass.
    Kavren::Platform::configureHeap();

    QApplication application(argc, argv);
    KavrenMainWindow window;
    window.show();
    return application.exec();
}

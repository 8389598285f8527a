#include "app/GLWidget.h"

#include "app/KavrenMainWindow.h"

#include <QApplication>
#include <malloc.h>

int main(int argc, char* argv[])
{
    // llvmpipe frees and re-allocates its per-frame vertex data; with heap
    // trimming that memory returns to the kernel and is faulted in again
    // every frame, which can triple the cost of a geometry pass.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);

    QApplication application(argc, argv);
    KavrenMainWindow window;
    window.show();
    return application.exec();
}

set(SUBSYSTEM_SOURCES PassTimer.cpp StartupLoader.cpp GLWidget.cpp KavrenMainWindow.cpp Reload.cpp CommandLine.cpp FileWatch.cpp InspectTools.cpp)

set(SUBSYSTEM_SOURCES PassTimer.cpp StartupLoader.cpp GLWidget.cpp KavrenMainWindow.cpp ReferenceAOController.cpp)

set(SUBSYSTEM_SOURCES StartupLoader.cpp GLWidget.cpp KavrenMainWindow.cpp Reload.cpp CommandLine.cpp ParameterDocks.cpp ReferenceAOController.cpp HeadlessRun.cpp FileWatch.cpp AnalysisTools.cpp)

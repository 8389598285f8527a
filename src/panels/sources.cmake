set(SUBSYSTEM_SOURCES QGLCameraWidget.cpp)

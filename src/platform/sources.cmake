set(SUBSYSTEM_SOURCES DirectoryReader.cpp Clock.cpp Random.cpp GLContext.cpp XmlGuard.cpp Memory.cpp Files.cpp Numbers.cpp OutputTap.cpp EglContext.cpp Notices.cpp Edits.cpp
  Machine.cpp)

set(SUBSYSTEM_SOURCES Pass.cpp FrameBufferObject.cpp Pipeline.cpp DescriptionFile.cpp PassTimings.cpp ShownTexture.cpp DescriptionWriter.cpp)

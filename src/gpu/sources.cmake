set(SUBSYSTEM_SOURCES
  Shader.cpp
  GpuProgram.cpp
  Texture.cpp
  SamplesGenerator.cpp
  GpuProgramRegistry.cpp
  TextureRegistry.cpp
  ImageFiles.cpp)

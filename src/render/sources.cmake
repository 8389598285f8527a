set(SUBSYSTEM_SOURCES Pass.cpp FrameBufferObject.cpp Pipeline.cpp DescriptionFile.cpp PassTimer.cpp DataFolder.cpp FrameRenderer.cpp FrameState.cpp
  ReferenceElement.cpp ReferenceAO.cpp SceneGeometry.cpp ImageMetrics.cpp
  PassTimings.cpp ShownTexture.cpp DescriptionWriter.cpp
  CameraFile.cpp Orbit.cpp ReferenceJob.cpp ParameterValues.cpp RenderSession.cpp OutputNames.cpp
  Statistics.cpp FalseColour.cpp DataFolderListing.cpp)

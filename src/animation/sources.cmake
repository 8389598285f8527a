set(SUBSYSTEM_SOURCES MassSpring.cpp Spring.cpp Skeleton.cpp SkeletonFile.cpp)

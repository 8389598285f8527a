set(SUBSYSTEM_SOURCES GraphItems.cpp QTPipelineGraphWidget.cpp QTImageMenu.cpp GraphLayout.cpp QTPipelineGraphTools.cpp)

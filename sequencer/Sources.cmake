target_sources(Velmarin PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/MidiModule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MidiModuleClock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModuleFactory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModuleState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NoteDivisions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NoteRecords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PitchSequencerManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScaleQuantiser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SequencerContext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SequencerRandom.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XmlChildValue.cpp)

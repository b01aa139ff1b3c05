target_sources(Velmarin PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FreshestRegistryLines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IpcLink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IpcManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IpcPacket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinkClientConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinkFrame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinkPipeConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinkRegistryFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OstrelMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OstrelMessageFormat.cpp)

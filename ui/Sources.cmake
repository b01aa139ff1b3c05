# The editor: window and scaling, main panel, widgets and look-and-feels.
target_sources(Velmarin PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AppLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ArrowClearance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ButtonFontLookAndFeels.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DecayKnobLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DescriptionLabel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EmbeddedTypeface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LiveButtonLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LooperGridDots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LooperNumRollerKnobLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MenuButtonLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MiniOverflowMenu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OverflowMenu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PageSwitcherButtonLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PellitonV1AudioProcessorEditor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PresetsComponent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResizableComponent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResizableCornerLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SettingsOverlay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RollerKnobLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SemitoneRollerKnobLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SharedTypefaceLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StandardButton.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StandardImageButton.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StandardKnob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StandardKnobLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StaticLayerCache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThresholdKnobLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ValueBubble.cpp)

# The editor's images (drawn by tools/artwork) and its typeface (Lato, SIL Open Font License,
# licence text in resources/fonts/OFL.txt).
set(velmarin_resources ${CMAKE_CURRENT_LIST_DIR}/../resources)
juce_add_binary_data(VelmarinUiResources
    NAMESPACE UiBinaryData
    HEADER_NAME UiBinaryData.h
    SOURCES
        ${velmarin_resources}/fonts/Lato-Regular.ttf
        ${velmarin_resources}/images/velmarin_background_768_580.png
        ${velmarin_resources}/images/TOL_VLM_Logo_70h.png
        ${velmarin_resources}/images/TOL_VLM_logo_full_size.png
        ${velmarin_resources}/images/icon_gear.png
        ${velmarin_resources}/images/icon_octave_down_360.png
        ${velmarin_resources}/images/icon_octave_up_360.png
        ${velmarin_resources}/images/icon_reverse_600.png
        ${velmarin_resources}/images/icon_record_600.png
        ${velmarin_resources}/images/icon_pause_600.png
        ${velmarin_resources}/images/icon_play_600.png
        ${velmarin_resources}/images/icon_arrow_left.png
        ${velmarin_resources}/images/icon_arrow_right.png)
set_target_properties(VelmarinUiResources PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(Velmarin PRIVATE VelmarinUiResources)

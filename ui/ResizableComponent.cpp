#include "ui/ResizableComponent.h"

#include "processor/PellitonV1AudioProcessor.h"

#include <UiBinaryData.h>

ResizableComponent::ResizableComponent (PellitonV1AudioProcessor& processorToShow, juce::AudioProcessorValueTreeState& state)
    : parameterState (state),
      processor (processorToShow),
      backgroundImage (juce::ImageCache::getFromMemory (UiBinaryData::velmarin_background_768_580_png,
                                                        UiBinaryData::velmarin_background_768_580_pngSize)),
      logoImage (juce::ImageCache::getFromMemory (UiBinaryData::TOL_VLM_Logo_70h_png, UiBinaryData::TOL_VLM_Logo_70h_pngSize)),
      fullLogoImage (juce::ImageCache::getFromMemory (UiBinaryData::TOL_VLM_logo_full_size_png,
                                                      UiBinaryData::TOL_VLM_logo_full_size_pngSize))
{
    tooltipWindow.setOpaque (false);

    // This panel's style is its own: instances in one host never share tooltip settings.
    setLookAndFeel (&appLookAndFeel);
    tooltipWindow.setLookAndFeel (&appLookAndFeel);
    appLookAndFeel.setTooltipsShown (processor.areTooltipsEnabled());

    setSize (metrics.width, metrics.height);

    titleLabel.setText ("Velmarin", juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, palette.cream);
    addAndMakeVisible (titleLabel);
}

ResizableComponent::~ResizableComponent()
{
    tooltipWindow.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void ResizableComponent::setWideMenu (bool wide)
{
    wideMenu = wide;
}

juce::Rectangle<float> ResizableComponent::getGridCellBounds (int column, int row) const noexcept
{
    column = juce::jlimit (0, gridColumns - 1, column);
    row = juce::jlimit (0, gridRows - 1, row);

    const auto x = metrics.gridPitch * (column - 5) + (metrics.gridPitch - metrics.dotSize) / 2 + metrics.width / 2
                   - metrics.gridPitch / 2;
    const auto y = row * metrics.gridPitch + metrics.gridTop;
    return { (float) x, (float) y, (float) metrics.dotSize, (float) metrics.dotSize };
}

void ResizableComponent::resized()
{
    titleLabel.setBounds ((metrics.bottomBarHeight - metrics.titleHeight) / 2, metrics.height - metrics.titleHeight - 14,
                          metrics.width / 2, metrics.titleHeight);
    titleLabel.setFont (metrics.titleFont.withExtraKerningFactor (-0.01f));
}

void ResizableComponent::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    if (backgroundImage.isValid())
        g.drawImageAt (backgroundImage, 0, 0);

    g.setColour (UiPalette::withAlphaByte (juce::Colours::black, 0x40));
    g.fillRect (metrics.centreX, 0, metrics.centreWidth, metrics.height - metrics.bottomBarHeight);

    g.setColour (palette.dark);
    g.fillRect (0, metrics.height - metrics.bottomBarHeight, metrics.width, metrics.bottomBarHeight + 1);

    const juce::Rectangle<int> logoBox (metrics.width - metrics.margin / 2 - logoImage.getWidth(),
                                        metrics.height - metrics.bottomBarHeight + (metrics.bottomBarHeight - logoImage.getHeight()) / 2,
                                        logoImage.getWidth(), logoImage.getHeight());

    if (fullLogoImage.isValid() && g.clipRegionIntersects (logoBox))
        g.drawImage (fullLogoImage, logoBox.toFloat());

    g.setColour (palette.creamAlpha30);

    for (int column = 0; column < gridColumns; ++column)
        for (int row = 0; row < gridRows; ++row)
            g.fillEllipse (getGridCellBounds (column, row));

    if (! processor.isPrepared())
        return;

    appLookAndFeel.setTooltipsShown (processor.areTooltipsEnabled());
}

// velmarin-artwork [FOLDER]: draws the editor's images and writes them as PNGs into FOLDER
// (resources/images of the source tree by default). The output is committed; run this after
// changing a drawing.
#include "Artwork.h"

#include <iostream>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so the old PNG is removed first to be replaced
    // rather than extended.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;

    // If the stream did not open or the encode failed, the path is reported on stderr and the
    // function returns false.
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "velmarin-artwork: cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    std::cout << file.getFileName() << " " << image.getWidth() << " x " << image.getHeight() << "\n";
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::File sourceTree (VELMARIN_SOURCE_DIR);
    // A relative FOLDER is resolved against the current directory. Without a FOLDER, the images go
    // into the source tree named by VELMARIN_SOURCE_DIR.
    const auto folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : sourceTree.getChildFile ("resources/images");
    const auto fontFile = sourceTree.getChildFile ("resources/fonts/Lato-Regular.ttf");

    juce::MemoryBlock fontData;
    // The wordmarks need this font, so a missing font file ends the run with status 1 before any
    // image is written.
    if (! fontFile.loadFileAsData (fontData))
    {
        std::cerr << "velmarin-artwork: cannot read " << fontFile.getFullPathName() << "\n";
        return 1;
    }

    const auto typeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());

    // createDirectory also succeeds when the folder already exists.
    if (! folder.createDirectory())
    {
        std::cerr << "velmarin-artwork: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    using namespace artwork;
    // The && chain stops at the first failed write, leaving the remaining images unwritten, and
    // the run then returns 1.
    const auto ok = writePng (drawBackground (768, 580), folder.getChildFile ("velmarin_background_768_580.png"))
                    && writePng (drawWordmark (289, 70, typeface), folder.getChildFile ("TOL_VLM_Logo_70h.png"))
                    && writePng (drawWordmark (3603, 873, typeface), folder.getChildFile ("TOL_VLM_logo_full_size.png"))
                    && writePng (drawGear (144), folder.getChildFile ("icon_gear.png"))
                    && writePng (drawOctaveIcon (360, false), folder.getChildFile ("icon_octave_down_360.png"))
                    && writePng (drawOctaveIcon (360, true), folder.getChildFile ("icon_octave_up_360.png"))
                    && writePng (drawReverseIcon (600), folder.getChildFile ("icon_reverse_600.png"))
                    && writePng (drawRecordIcon (600), folder.getChildFile ("icon_record_600.png"))
                    && writePng (drawPauseIcon (600), folder.getChildFile ("icon_pause_600.png"))
                    && writePng (drawPlayIcon (600), folder.getChildFile ("icon_play_600.png"))
                    && writePng (drawPageArrow (96, false), folder.getChildFile ("icon_arrow_left.png"))
                    && writePng (drawPageArrow (96, true), folder.getChildFile ("icon_arrow_right.png"));

    return ok ? 0 : 1;
}

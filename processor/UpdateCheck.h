#pragma once

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

// The processor's update members: whether the server offers a newer version, where its
// installers are, and the state of an installer download. All network and file work runs on
// the one-thread pool; the editor reads updateAvailable, downloadStatus and downloadFolder.
struct UpdateState
{
    // The update server. Tests point an instance at a loopback server instead.
    static constexpr const char* defaultServerAddress = "https://updates.tolvanesound.com";
    static constexpr const char* versionQueryPath = "/api/version?product=0&platform=windows";
    // The version this build reports to the comparison.
    static constexpr const char* currentVersion = "1.5.3";

    enum DownloadStatus : int
    {
        downloadIdle = 0,
        downloadRunning = 1,
        downloadDone = 2,
        downloadFailed = 3
    };

    explicit UpdateState (const juce::String& serverAddress = defaultServerAddress);

    // The server's base address: VELMARIN_UPDATE_SERVER when set (tests and the demo point it at
    // this machine), else the default.
    static juce::String configuredServerAddress();
    // Cancels a request in flight so that the pool's bounded wait does not expire on it.
    ~UpdateState();

    // Set with release ordering after both installer addresses; read with acquire ordering.
    std::atomic<bool> updateAvailable { false };
    // Written by the pool thread; read through installerAddresses() (a later check may rewrite them).
    juce::URL macosInstallerUrl;
    juce::URL windowsInstallerUrl;
    // Message thread only.
    juce::String downloadFolder;
    std::atomic<int> downloadStatus { downloadIdle };
    const juce::String versionQueryAddress;
    const juce::String versionKey { "version" };
    const juce::String macosKey { "macos_url" };
    const juce::String windowsKey { "windows_url" };

    // Guards the two installer addresses and the request in flight.
    juce::CriticalSection lock;
    juce::WebInputStream* activeRequest = nullptr;
    bool closing = false;

    // Declared after everything its jobs touch, so it is destroyed (and waited for) first.
    juce::ThreadPool pool { 1 };
    std::shared_ptr<juce::FileChooser> downloadChooser;

    JUCE_DECLARE_NON_COPYABLE (UpdateState)
};

struct InstallerAddresses
{
    juce::URL macos;
    juce::URL windows;
};

// A consistent copy of both installer addresses.
InstallerAddresses installerAddresses (const UpdateState& state);

// Reads "%d.%d.%d" into major, minor, patch; parts that do not parse stay 0.
struct VersionNumber
{
    int major = 0, minor = 0, patch = 0;
    static VersionNumber parse (const juce::String& text);
    bool isNewerThan (const VersionNumber& other) const noexcept;
};

// The installer's file name: the address's last path part with "%20" read as spaces. Empty when
// that is not a plain file name (a separator, ".", "..", or a character Windows forbids).
juce::String installerFileName (const juce::URL& address);

// Blocking GET (10 s connection timeout, up to 5 redirects) returning the body, or an empty
// string when no connection was made. Only http and https addresses are fetched.
juce::String sendHttpRequest (UpdateState& state, const juce::URL& address);

// Posts checkForUpdate to the pool.
void launchUpdateCheck (UpdateState& state);

// The pool job: asks the server and, for a newer version, stores the addresses and sets
// updateAvailable. Any other answer leaves everything as it was.
void checkForUpdate (UpdateState& state);

// Message thread: opens the asynchronous folder chooser when an update is available.
void chooseDownloadFolder (UpdateState& state);

// Message thread: the chooser's completion. An existing folder becomes the download folder and
// the download is posted to the pool; anything else (a cancelled dialog) does nothing.
void onDownloadFolderChosen (UpdateState& state, const juce::URL& installerAddress, const juce::FileChooser& chooser);
void onDownloadFolderChosen (UpdateState& state, const juce::URL& installerAddress, const juce::File& chosen);

// The pool job: downloads the installer into the folder. The file appears under its name only
// when the server answered 2xx and the whole body was written; status 2 then, else 3.
void downloadUpdate (UpdateState& state, const juce::String& folderPath, const juce::URL& installerAddress);

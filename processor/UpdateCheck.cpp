/*
 * Checks for and fetches updates over HTTP and HTTPS. launchUpdateCheck posts checkForUpdate to
 * the one-thread pool, which GETs a JSON answer, compares its version with currentVersion and,
 * when the remote one is newer, stores both installer addresses under the lock before setting
 * updateAvailable. chooseDownloadFolder opens the folder dialog on the message thread, and its
 * completion posts downloadUpdate to the same pool. Each transfer is a Request that registers its
 * stream with the state while it runs, so the state's destructor can cancel it.
 */
#include "processor/UpdateCheck.h"

#include <climits>
#include <tuple>

namespace
{
constexpr int connectionTimeoutMs = 10000;
constexpr int checkRedirects = 5;
constexpr int downloadRedirects = 3;
// One buffer size for both copy loops: the version answer and the installer body.
constexpr int copyBufferBytes = 16384;
// A version answer is a few hundred bytes; anything this large is not one.
constexpr juce::int64 maxAnswerBytes = 1 << 20;

// The scheme is compared in lower case, so "HTTPS" passes too. A file or ftp address fails here,
// and the Request then reports no connection.
bool isWebAddress (const juce::URL& address)
{
    const auto scheme = address.getScheme().toLowerCase();
    return scheme == "http" || scheme == "https";
}

// One GET, registered with the state while it runs so that the state's destruction can cancel it
// instead of waiting for the transfer's own timeouts.
class Request
{
public:
    // The stream is registered before connect is called, so a destructor running during the
    // connection attempt can cancel it. If closing is already set, the constructor returns early
    // and connected stays false.
    Request (UpdateState& stateToUse, const juce::URL& address, int redirects, const juce::String& command)
        : state (stateToUse), stream (address, false)
    {
        stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (redirects);

        if (command.isNotEmpty())
            stream.withCustomRequestCommand (command);

        {
            const juce::ScopedLock sl (state.lock);

            if (state.closing)
                return;

            state.activeRequest = &stream;
        }

        // Because of short-circuit evaluation, connect is never called for an address that is not
        // http or https.
        connected = isWebAddress (address) && stream.connect (nullptr) && ! stream.isError();
    }

    // The pointer is cleared only while it still names this stream, so the state is never left
    // holding a dangling stream.
    ~Request()
    {
        const juce::ScopedLock sl (state.lock);

        if (state.activeRequest == &stream)
            state.activeRequest = nullptr;
    }

    bool isConnected() const noexcept { return connected; }
    juce::WebInputStream& getStream() noexcept { return stream; }

private:
    UpdateState& state;
    juce::WebInputStream stream;
    bool connected = false;

    JUCE_DECLARE_NON_COPYABLE (Request)
};

bool isSuccessStatus (int statusCode) noexcept
{
    return statusCode >= 200 && statusCode < 300;
}

// Reads one "%d" field the way sscanf does: optional white space, optional sign, digits.
// Saturates instead of overflowing.
bool readDecimal (juce::String::CharPointerType& p, int& result)
{
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;

    if (*p == '+' || *p == '-')
    {
        negative = (*p == '-');
        ++p;
    }

    // When no digit follows, false is returned with p already past any white space and sign.
    if (! juce::CharacterFunctions::isDigit (*p))
        return false;

    juce::int64 value = 0;

    while (juce::CharacterFunctions::isDigit (*p))
    {
        // The value is clamped at INT_MAX + 1, so it never overflows and -value can reach INT_MIN
        // exactly. For "-2147483648", value is 2147483648 and the result is INT_MIN. For
        // "99999999999", the clamped 2147483648 becomes INT_MAX.
        value = juce::jmin (value * 10 + (juce::int64) juce::CharacterFunctions::getHexDigitValue (*p),
                            (juce::int64) INT_MAX + 1);
        ++p;
    }

    result = negative ? (int) juce::jmax (-value, (juce::int64) INT_MIN)
                      : (int) juce::jmin (value, (juce::int64) INT_MAX);
    return true;
}
} // namespace

//==============================================================================
UpdateState::UpdateState (const juce::String& serverAddress)
    : versionQueryAddress (serverAddress + versionQueryPath)
{
}

juce::String UpdateState::configuredServerAddress()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("VELMARIN_UPDATE_SERVER", {});
    return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (defaultServerAddress);
}

UpdateState::~UpdateState()
{
    const juce::ScopedLock sl (lock);
    closing = true;

    if (activeRequest != nullptr)
        activeRequest->cancel();
}

InstallerAddresses installerAddresses (const UpdateState& state)
{
    const juce::ScopedLock sl (state.lock);
    return { state.macosInstallerUrl, state.windowsInstallerUrl };
}

//==============================================================================
VersionNumber VersionNumber::parse (const juce::String& text)
{
    VersionNumber version;
    // The three fields are written through this array, in order, by the loop below.
    int* const fields[] = { &version.major, &version.minor, &version.patch };
    auto p = text.getCharPointer();

    // For "1.5" the loop reads 1 and 5, then stops at the missing dot, so patch stays 0. For "2.x"
    // minor fails to parse and stays 0. Anything after the third field, such as "-beta", is
    // ignored.
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
        {
            if (*p != '.')
                break;

            ++p;
        }

        if (! readDecimal (p, *fields[i]))
            break;
    }

    return version;
}

bool VersionNumber::isNewerThan (const VersionNumber& other) const noexcept
{
    // Fields are compared in order of significance, so 1.10.0 counts as newer than 1.9.9, and
    // equal versions are not newer.
    return std::tie (major, minor, patch) > std::tie (other.major, other.minor, other.patch);
}

juce::String installerFileName (const juce::URL& address)
{
    // The text after the last slash, taken without parameters, is the name. For example,
    // ".../files/My%20Setup.exe" gives "My Setup.exe". Only %20 is decoded.
    const auto name = address.toString (false)
                          .fromLastOccurrenceOf ("/", false, false)
                          .replace ("%20", " ");

    // Windows drops trailing dots and spaces, so "..." or " " would name the folder itself.
    if (name.trimCharactersAtEnd (". ").isEmpty())
        return {};

    // Slashes and backslashes are rejected here as well, so the name can never reach outside the
    // chosen folder.
    if (name.containsAnyOf ("/\\:*?\"<>|"))
        return {};

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return {};

    return name;
}

//==============================================================================
juce::String sendHttpRequest (UpdateState& state, const juce::URL& address)
{
    // Connection failures, a blocked scheme and a closing state all make the result an empty
    // string.
    Request request (state, address, checkRedirects, "GET");

    if (! request.isConnected())
        return {};

    auto& stream = request.getStream();
    juce::MemoryOutputStream body;
    juce::HeapBlock<char> buffer (copyBufferBytes);

    while (! stream.isExhausted())
    {
        const auto bytesRead = stream.read (buffer.get(), copyBufferBytes);

        if (bytesRead <= 0)
            break;

        body.write (buffer.get(), (size_t) bytesRead);

        // An answer over 1 MiB is dropped as a whole rather than cut short.
        if ((juce::int64) body.getDataSize() > maxAnswerBytes)
            return {};
    }

    // A cut answer is no answer.
    if (stream.isError())
        return {};

    return body.toString();
}

void launchUpdateCheck (UpdateState& state)
{
    // The state is captured by reference. The pool is declared last in UpdateState, so it is
    // destroyed first and waits for the job.
    state.pool.addJob ([&state] { checkForUpdate (state); });
}

void checkForUpdate (UpdateState& state)
{
    const auto text = sendHttpRequest (state, juce::URL (state.versionQueryAddress));

    juce::var answer;

    // An empty text, from a failed request, fails to parse and ends the check here.
    if (juce::JSON::parse (text, answer).failed())
        return;

    const auto version = answer.getProperty (state.versionKey, {});
    const auto macosUrl = answer.getProperty (state.macosKey, {});
    const auto windowsUrl = answer.getProperty (state.windowsKey, {});

    if (! version.isString())
        return;

    const auto remote = VersionNumber::parse (version.toString());
    const auto local = VersionNumber::parse (UpdateState::currentVersion);

    if (! remote.isNewerThan (local))
        return;

    {
        // Both addresses are written under the lock, so installerAddresses never copies one old
        // address and one new one.
        const juce::ScopedLock sl (state.lock);
        state.macosInstallerUrl = juce::URL (macosUrl.toString());
        state.windowsInstallerUrl = juce::URL (windowsUrl.toString());
    }

    // This release store follows the addresses and pairs with the acquire load in
    // chooseDownloadFolder.
    state.updateAvailable.store (true, std::memory_order_release);
}

//==============================================================================
void chooseDownloadFolder (UpdateState& state)
{
    if (! state.updateAvailable.load (std::memory_order_acquire))
        return;

    // Only the Windows installer address is downloaded.
    const auto address = installerAddresses (state).windows;

    auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

    // With no desktop folder, the dialog opens at its default location.
    if (! desktop.isDirectory())
        desktop = juce::File();

    // The chooser is kept in the state because an asynchronous FileChooser must stay alive until
    // its callback has run.
    state.downloadChooser = std::make_shared<juce::FileChooser> ("Choose destination folder to save.", desktop, "*", true);

    auto* statePointer = &state;
    state.downloadChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                        [statePointer, address] (const juce::FileChooser& chooser)
                                        {
                                            onDownloadFolderChosen (*statePointer, address, chooser);
                                        });
}

void onDownloadFolderChosen (UpdateState& state, const juce::URL& installerAddress, const juce::FileChooser& chooser)
{
    onDownloadFolderChosen (state, installerAddress, chooser.getResult());
}

void onDownloadFolderChosen (UpdateState& state, const juce::URL& installerAddress, const juce::File& chosen)
{
    // A cancelled dialog yields an empty File, which is not a directory, so nothing is started.
    if (! chosen.isDirectory())
        return;

    const auto folderPath = chosen.getFullPathName();
    state.downloadFolder = folderPath;

    // The path and address are captured by value, so the job does not depend on the dialog or on a
    // later check rewriting the addresses.
    state.pool.addJob ([&state, folderPath, installerAddress]
                       {
                           downloadUpdate (state, folderPath, installerAddress);
                       });
}

void downloadUpdate (UpdateState& state, const juce::String& folderPath, const juce::URL& installerAddress)
{
    // The status reads running for the whole job, until the final store below sets done or failed.
    state.downloadStatus.store (UpdateState::downloadRunning);

    const auto succeeded = [&]
    {
        const auto name = installerFileName (installerAddress);

        if (name.isEmpty() || ! juce::File::isAbsolutePath (folderPath))
            return false;

        const juce::File folder (folderPath);
        const auto target = folder.getChildFile (name);

        // The parent check rules out a name that getChildFile resolves outside the folder. An
        // existing directory under the target name is also refused.
        if (! folder.isDirectory() || target.getParentDirectory() != folder || target.isDirectory())
            return false;

        Request request (state, installerAddress, downloadRedirects, {});

        // Unlike the version check, the download requires a 2xx status before anything is written.
        if (! request.isConnected() || ! isSuccessStatus (request.getStream().getStatusCode()))
            return false;

        auto& stream = request.getStream();

        // The body goes to a hidden file beside the target and replaces it only when complete,
        // so neither an error nor a cut connection leaves a partial installer under its name.
        const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
        juce::int64 received = 0;

        {
            juce::FileOutputStream out (temporary.getFile(), copyBufferBytes);

            if (out.failedToOpen())
                return false;

            juce::HeapBlock<char> buffer (copyBufferBytes);

            while (! stream.isExhausted())
            {
                const auto bytesRead = stream.read (buffer.get(), copyBufferBytes);

                if (bytesRead <= 0)
                    break;

                if (! out.write (buffer.get(), (size_t) bytesRead))
                    return false;

                received += bytesRead;
            }

            // getTotalLength is negative when the server sends no length, and then only the
            // stream's error flag is checked. With an expected 1000 bytes and 900 received, the
            // download fails.
            const auto expected = stream.getTotalLength();

            if (stream.isError() || (expected >= 0 && received != expected))
                return false;

            // The stream is flushed before its status is read, so a failed buffered write is
            // caught here.
            out.flush();

            if (out.getStatus().failed())
                return false;
        }

        // A short final write is not reported as an error status.
        if (temporary.getFile().getSize() != received)
            return false;

        // Any path that returns false leaves the target as it was. The TemporaryFile's destructor
        // then removes the hidden file.
        return temporary.overwriteTargetFileWithTemporary();
    }();

    // The editor reads this value to show the outcome.
    state.downloadStatus.store (succeeded ? UpdateState::downloadDone : UpdateState::downloadFailed);
}

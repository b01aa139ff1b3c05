#pragma once

// The link's timings in milliseconds. The defaults are the product's; tests shorten them.
struct LinkTimings
{
    // How often the plug-in sends alive while the link is up, retries the changes to the shared
    // files (refreshes and removals) that another process's hold on their folder made it skip, and,
    // while no companion is linked, looks at the lock file for a claim on its pipe.
    int keepAliveIntervalMs = 1000;
    // How long after the hello that opens a session the watchdog starts (later hellos move nothing).
    int helloGraceMs = 5000;
    // Silence from the companion that ends the link once the watchdog runs.
    int watchdogTimeoutMs = 2500;
    // How often the instance's registry line is refreshed.
    int registryRefreshIntervalMs = 60000;
    // The longest a send may wait for the peer to take its bytes; a peer that takes longer is lost.
    int sendTimeoutMs = 1000;
    // Once a frame's first byte has come, the rest must follow within this; a peer that stalls
    // halfway is lost (the watchdog's time).
    int frameCompletionTimeoutMs = 2500;
    // The longest a change of the shared files waits for the folder's lock before it is skipped.
    int sharedFolderLockWaitMs = 500;
    // While no companion is linked, a claim on the pipe that no hello has followed for this long is
    // released (its companion died between claiming and saying hello).
    int unfollowedClaimReleaseMs = 10000;
};

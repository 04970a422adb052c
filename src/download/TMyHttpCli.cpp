/*
 * Starts a range's request, only marking ranges with nothing to fetch as started.
 */
#include "download/TMyHttpCli.h"

void TMyHttpCli::GetASync() {
    // Resets the stall clock so a fresh start is not timed out.
    activity_.start();
    if (nothingToFetch_) {
        MarkStarted();
        return;
    }
    THttpCli::GetASync();
}

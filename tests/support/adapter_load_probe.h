#pragma once
// One image through the Mono adapter along the roads the boot takes with an
// assembly: the supplementary-metadata load, the assembly load, then every
// type it lists, each type's methods and their attribute names. Meant to
// run in a child process (RunInChild) that starts Mono itself, so that a
// Mono abort on a damaged image is an outcome the parent can see.

#include <string>

#include "core/bytes.h"
#include "support/child_process.h"

namespace vesk::testing {

// The child's exit codes.
enum AdapterLoad : int {
    kAdapterLoaded = 0,          // loaded and listed
    kAdapterRefusedDamage = 10,  // both loads refused by the adapter's check of the image
    kAdapterRefusedByMono = 11,  // passed the check, refused by Mono as a bad image
    kAdapterOtherError = 12,     // anything else thrown
};

// How far the probe goes with a loaded image: the boot's listing, or that
// and then every static method without parameters called, as the game's
// code runs.
enum class AdapterWalk { kList, kRunMethods };

// The probe in this process; gives one of the exit codes above.
int LoadThroughAdapter(ByteSpan image, AdapterWalk walk);

// Runs the probe in a forked child and gives how that child ended.
ChildEnd LoadThroughAdapterInChild(ByteSpan image, AdapterWalk walk = AdapterWalk::kList);

// "exit 10", "signal 6 (Aborted)".
std::string Describe(const ChildEnd& end);

}  // namespace vesk::testing

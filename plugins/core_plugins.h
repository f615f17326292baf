// The plug-ins built into the program that serve the processor core: the instruction and
// data prefetchers and the CPI plug-in, named "<<internal><InstPrefetch>>",
// "<<internal><DataPrefetch>>" and "<<internal><CPIPerClass>>".
#pragma once

namespace kestel {

// Makes the three known to the plug-in manager; once per program is enough, again is harmless.
void registerCorePlugins();

} // namespace kestel

// Removal of the "install-resources" folder that an engine of an earlier run left in the
// product's temporary folder (such as the 7-Zip library it released there). Called once by the
// start-up sequence on the main thread; keeps no state.
#pragma once

// Removes the folder with everything in it. Failures are ignored and not logged: a leftover
// that cannot go now is tried again at the next start.
void RemoveLeftoverDirectory();

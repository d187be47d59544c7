#pragma once

// Registers every format the program reads and writes: the image library's own
// readers, the JPEG and TIFF writers and the RAW decoder plug-in (rawlib.so
// beside the program, or in its library folder). Front ends call it at start-up;
// it is safe to call again. Returns the number of formats the plug-in added.
int KelvaraInstallFormats();

#pragma once

// The program's title, as the windows' captions, --version and the Software
// field of every file it writes give it.
extern const char* const kKelvaraTitle;  // "Kelvara v1.0"

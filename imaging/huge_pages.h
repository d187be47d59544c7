#pragma once

// Whether the program marks its large blocks for transparent huge pages (the
// executable's malloc does the marking). Huge pages pay where a process's
// memory comes back to it warm, as in a run of many images; a huge page
// faulted in afresh on a virtual machine may be one the host has taken back
// and must find and zero again, which makes a single image slower than in
// small pages. On by default.
bool IEHugePages();
void IESetHugePages(bool on);

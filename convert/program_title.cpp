/*
 * Holds the one definition of the title string that the header declares.
 */
#include "convert/program_title.h"

const char* const kKelvaraTitle = "Kelvara v1.0";

#pragma once

// The place users look for the archive lookup, the LRS decoder, the pstring and alignment readers
// and the positional reads. Each lives in a header of its own; this one gathers them.

#include "fenwhistle_dat/archive_file.hpp"
#include "fenwhistle_dat/archive_lookup.hpp"
#include "fenwhistle_dat/lrs.hpp"
#include "fenwhistle_dat/pstring.hpp"
#include "fenwhistle_dat/text.hpp"

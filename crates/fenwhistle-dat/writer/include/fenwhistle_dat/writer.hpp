#pragma once

// Everything the authoring side offers (target fenwhistle_dat::writer), in one include: the archive
// writer, its compression policy, the field writer and the records' pack, the LRS and text
// encoders, the sample archives and their helpers. Includes the reader's umbrella too.

#include "fenwhistle_dat/fenwhistle_dat.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/writer/byte_writer.hpp"
#include "fenwhistle_dat/writer/compression_policy.hpp"
#include "fenwhistle_dat/writer/lrs_encoder.hpp"
#include "fenwhistle_dat/writer/output_file.hpp"
#include "fenwhistle_dat/writer/record_pack.hpp"
#include "fenwhistle_dat/writer/sample.hpp"
#include "fenwhistle_dat/writer/splitmix64.hpp"
#include "fenwhistle_dat/writer/text_encoder.hpp"

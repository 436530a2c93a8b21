#pragma once

// Everything the reader offers, in one include: every public header of fenwhistle_dat::fenwhistle_dat
// (a test fails when one is missing here). The authoring side (the field writer, the records' pack,
// the LRS encoder, the archive writer) has its own umbrella, fenwhistle_dat/writer.hpp, and its own
// target, fenwhistle_dat::writer.

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/archive_file.hpp"
#include "fenwhistle_dat/archive_lookup.hpp"
#include "fenwhistle_dat/archive_source.hpp"
#include "fenwhistle_dat/byte_range.hpp"
#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/chain_view.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/debug_quote.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/diff.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/file_type/field_visitor.hpp"
#include "fenwhistle_dat/file_type/game_time.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/header_fit.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/lrs.hpp"
#include "fenwhistle_dat/pstring.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fenwhistle_dat/text.hpp"
#include "fenwhistle_dat/utf8.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "fenwhistle_dat/verify.hpp"
#include "fenwhistle_dat/version.hpp"

#pragma once

// Everything the library offers, in one include.

#include "fenwhistle_dat/byte_writer.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/file_type/game_time.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "fenwhistle_dat/writer.hpp"

// fenwhistle-dat: inspect, extract and survey a portal archive.

#include "app.hpp"

int main(int argc, char** argv) { return fenwhistle_dat::cli::run_tool(argc, argv); }

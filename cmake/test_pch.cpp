// The source the tests' precompiled header is made with (see FenwhistlePrecompiledHeaders.cmake).

// The source the tests' precompiled header is made with (see FenwhistleTestBuild.cmake).
